/*
 * Exercises depots, trees of named directories and streams kept in one compound file or in memory,
 * by writing a tree, reading it back and comparing. A tree is flattened into a Listing of paths
 * with sizes and hashes, so the depot still open, the file reopened and the same file read by
 * olefile can be compared with one equality. Damage is tested by patching single fields of a small
 * file built byte by byte. Tests that cut a save short or limit file size run it in a forked
 * child, and the parent then inspects what is left on disk. A depot has to be created or opened
 * before its root is used, because GetRoot() answers null on a closed one.
 */
#include "sx/base/Depots.h"

#include "platform/core/tests/LinkShapes.h"
#include "sx/base/Depots_p.h"
#include "sx/base/PrpStrms.h"
#include "sx/base/PrpStrmsOld.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <map>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// Readable failures of listings.
static void PrintTo(const QString& text, std::ostream* os)
{
    *os << text.toStdString();
}

namespace {

// "path<TAB>size<TAB>sha1" for every stream, "path/" for every directory.
using Listing = std::map<QString, QString>;

// Fills the map depth first, calling itself for each directory with the path grown by one name. It
// returns nothing and takes the map as a parameter because the fatal ASSERT macros only compile in
// functions returning void. A failed ASSERT leaves just the current level, so the caller goes on
// with a partial listing and the test is marked as failed.
void listDir(TDepotDir& dir, const QString& prefix, Listing& out)
{
    for (int i = 0; i < dir.GetItemCount(); ++i) {
        QString name;
        int kind = 0;
        dir.GetItem(i, name, kind);
        if (kind == dikDir) {
            // The trailing slash keeps a directory apart from a stream of the same path, and lets
            // an empty directory appear in the listing. For example "Layers/EmptyDir/" is present
            // although nothing stands under it.
            out[prefix + name + u'/'] = QString();
            std::unique_ptr<TDepotDir> sub;
            ASSERT_TRUE(dir.OpenDir(name, sub, false, true));
            listDir(*sub, prefix + name + u'/', out);
        } else {
            std::unique_ptr<QIODevice> stream;
            ASSERT_TRUE(dir.OpenStream(name, stream, false, true));
            const QByteArray bytes = stream->readAll();
            // The text is the size, one space and the hash in lower-case hex. The script in
            // listWithOlefile must print the same form, or equal trees would compare as different.
            out[prefix + name]
                = QStringLiteral("%1 %2")
                      .arg(bytes.size())
                      .arg(QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha1).toHex()));
        }
    }
}

Listing listDepot(TDepot& depot)
{
    Listing out;
    listDir(*depot.GetRoot(), QString(), out);
    return out;
}

// What another compound-file reader finds in the file.
Listing listWithOlefile(const QString& fileName)
{
    // With DEFECT_INCORRECT olefile raises on structures it would otherwise tolerate, so a file
    // that is merely readable does not pass. The clsid line is printed only for a root that has
    // one; a depot without a class id therefore gives exactly the keys that listDepot gives.
    const char* script = R"(
import hashlib, sys, olefile
ole = olefile.OleFileIO(sys.argv[1], raise_defects=olefile.DEFECT_INCORRECT)
if ole.root.clsid:
    print("clsid\t" + ole.root.clsid)
for entry in ole.listdir(streams=True, storages=True):
    path = "/".join(entry)
    if ole.get_type(entry) == olefile.STGTY_STORAGE:
        print(path + "/\t")
    else:
        data = ole.openstream(entry).read()
        print("%s\t%d %s" % (path, len(data), hashlib.sha1(data).hexdigest()))
)";
    QProcess python;
    python.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QString::fromUtf8(script), fileName});
    python.waitForFinished(60000);
    Listing out;
    const QString text = QString::fromUtf8(python.readAllStandardOutput());
    if (python.exitCode() != 0) {
        // A failure of the script becomes an entry of the listing. The comparison in the test then
        // fails and prints Python's own error text instead of an unexplained empty map.
        out[QStringLiteral("error")] = QString::fromUtf8(python.readAllStandardError());
        return out;
    }
    for (const QString& line : text.split(u'\n', Qt::SkipEmptyParts)) {
        const auto parts = line.split(u'\t');
        // A directory line ends in a tab, so its second part is empty, which compares equal to the
        // null string listDir stores. value(1) also gives an empty string when a line has no tab
        // at all.
        out[parts[0]] = parts.value(1);
    }
    return out;
}

// The stream is destroyed when this function returns, so it is finished before the caller lists,
// closes or saves the depot.
void writeStream(TDepotDir& dir, const QString& name, const QByteArray& bytes)
{
    auto stream = dir.CreateStream(name);
    ASSERT_EQ(stream->write(bytes), bytes.size());
}

// Gives repeatable bytes that differ between seeds 1 to 9 and between neighbouring 512-byte
// blocks. The term i * 31 alone repeats every 256 bytes, so all blocks would look alike and
// swapped sectors would go unnoticed; i >> 9 shifts each block by one. With seed 1, byte 0 is 7
// and byte 512 is (15872 + 7 + 1) & 0xFF = 8.
QByteArray patterned(qsizetype size, int seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i) {
        bytes[i] = static_cast<char>((i * 31 + seed * 7 + (i >> 9)) & 0xFF);
    }
    return bytes;
}

// Nested storages, empty, small, mini-stream-sized and large streams.
void fillSample(TDepot& depot)
{
    // The root ends up with four items: Content, Empty, Small and Layers.
    // SaveAsIntoAMissingFolderFailsAndKeepsTheDepot counts them, so adding one here changes that
    // test too.
    TDepotDir& root = *depot.GetRoot();
    writeStream(root, QStringLiteral("Content"), patterned(10000, 1));
    writeStream(root, QStringLiteral("Empty"), QByteArray());
    writeStream(root, QStringLiteral("Small"), patterned(100, 2));
    auto layers = root.CreateDir(QStringLiteral("Layers"));
    // 4095 and 4096 bytes lie on the two sides of the mini-stream cut-off: a stream below 4096
    // bytes is packed into the mini stream, and one of 4096 or more gets ordinary sectors. The
    // Cyrillic name also checks that names survive as UTF-16.
    writeStream(*layers, QStringLiteral("Слой 1"), patterned(4095, 3));
    writeStream(*layers, QStringLiteral("Layer2"), patterned(4096, 4));
    auto deep = layers->CreateDir(QStringLiteral("Deep"));
    // 300000 bytes need 586 sectors of 512 bytes. One allocation sector of that size describes 128
    // sectors, so this stream forces a file with several allocation sectors.
    writeStream(*deep, QStringLiteral("Big"), patterned(300000, 5));
    layers->CreateDir(QStringLiteral("EmptyDir"));
}

// Gives each test its own temporary folder, since googletest builds a new fixture object for each
// test. The folder is removed with the object, which is why forked children must leave with _exit
// and not run destructors.
class Depots : public testing::Test
{
protected:
    // Runs once for each suite built on this fixture, the parameterized ones included, so
    // InitializePrpStrmsOld can be called several times in one process.
    static void SetUpTestSuite() { InitializePrpStrmsOld(); }
    QString path(const QString& name) const { return m_dir.filePath(name); }
    // A file that cannot be opened gives the same empty array as an empty file. Comparisons with
    // it prove something only when non-empty bytes are expected, as they are in these tests.
    static QByteArray contentOf(const QString& fileName)
    {
        QFile file(fileName);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    QTemporaryDir m_dir;
};

} // namespace

// ---------------------------------------------------------------------------
// Compound files other readers open

class DepotSectors : public Depots, public testing::WithParamInterface<int>
{
};

// Runs the round trip for both sector sizes. The listing is taken while the depot is still open
// for writing, so it also proves that streams can be read back before anything is closed.
TEST_P(DepotSectors, WrittenTreeReadsBackHereAndInOlefile)
{
    const QString file = path(QStringLiteral("doc.map"));
    Listing written;
    {
        TStorageDepot depot;
        // The sector size is set before CreateNew and not told to the second depot, so the value
        // checked after reopening must come from the file.
        depot.SetSectorSize(GetParam());
        depot.CreateNew(file, false);
        fillSample(depot);
        written = listDepot(depot);
        depot.Close();
    }
    TStorageDepot reread;
    reread.Open(file, true, false);
    EXPECT_EQ(reread.SectorSize(), GetParam());
    EXPECT_EQ(listDepot(reread), written);
    EXPECT_EQ(listWithOlefile(file), written);
}

// Googletest accepts only letters, digits and underscores in these names, and they must be unique;
// the result is Sector512 and Sector4096.
INSTANTIATE_TEST_SUITE_P(Depots, DepotSectors, testing::Values(512, 4096),
    [](const auto& row) { return "Sector" + std::to_string(row.param); });

TEST_F(Depots, ClassIdSurvivesTheFile)
{
    const QUuid id(QStringLiteral("{5418422B-8237-492B-9C39-567530E51E2F}"));
    const QString file = path(QStringLiteral("class.map"));
    {
        // Nothing closes this depot explicitly. The file is complete when the block ends, because
        // the destructor finishes the write; reopening inside the block would be too early.
        TStorageDepot depot;
        depot.CreateNew(file, false);
        depot.WriteClassID(id);
    }
    TStorageDepot depot;
    depot.Open(file, true, false);
    EXPECT_EQ(depot.ReadClassID(), id);
    EXPECT_EQ(
        listWithOlefile(file).at(QStringLiteral("clsid")), QStringLiteral("5418422B-8237-492B-9C39-567530E51E2F"));
}

namespace {

// Writes the low byte first, whatever the byte order of the machine, as compound files require:
// 0xFFFFFFFE becomes FE FF FF FF. The array must already reach at + 4, since bytes are replaced
// and not appended.
void put32(QByteArray& b, int at, quint32 v)
{
    for (int i = 0; i < 4; ++i) {
        b[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
    }
}

void put16(QByteArray& b, int at, quint16 v)
{
    b[at] = static_cast<char>(v & 0xFF);
    b[at + 1] = static_cast<char>(v >> 8);
}

constexpr quint32 EndOfChain = 0xFFFFFFFE;
constexpr quint32 FreeSector = 0xFFFFFFFF;
constexpr quint32 NoStream = 0xFFFFFFFF;
// Sector s starts at 512 * (s + 1), because the header takes the first 512 bytes. The damage rows
// use these two offsets to patch fields, so they must match the layout in handMadeFile.
constexpr int FatAt = 512; // sector 0
constexpr int DirectoryAt = 1024; // sector 1

// A compound file laid out by hand from the format, as another writer makes
// it: header, one allocation sector, one directory sector (the root and the
// stream "Data"), and the 4,096 bytes of "Data" in eight sectors of their own.
QByteArray handMadeFile(const QByteArray& data)
{
    // The header and ten sectors make 5632 bytes: sector 0 holds the allocation table, sector 1
    // the directory and sectors 2 to 9 the data. The zero fill matters, since fields not written
    // below, such as the type of unused directory entries, must read as zero.
    QByteArray file(512 * 11, '\0');
    file.replace(0, 8, QByteArray::fromHex("D0CF11E0A1B11AE1"));
    put16(file, 24, 0x3E);
    put16(file, 26, 3);
    put16(file, 28, 0xFFFE);
    // Sector sizes are stored as powers of two: 1 << 9 gives sectors of 512 bytes, and the 6 in
    // the next field gives mini sectors of 64.
    put16(file, 30, 9);
    put16(file, 32, 6);
    put32(file, 44, 1); // allocation sectors
    put32(file, 48, 1); // first directory sector
    put32(file, 56, 4096); // mini-stream cut-off
    // There is no mini stream and no list of further allocation sectors, so both chains end before
    // they begin. That holds only because "Data" is not shorter than the 4096-byte cut-off.
    put32(file, 60, EndOfChain);
    put32(file, 68, EndOfChain);
    // The header's list of allocation sectors has 109 places and ends exactly at the header's end:
    // 76 + 4 * 109 = 512. Just the first is used and names sector 0.
    for (int i = 0; i < 109; ++i) {
        put32(file, 76 + 4 * i, i == 0 ? 0 : FreeSector);
    }
    // One sector holds 128 entries of four bytes. They all start as free, then the ten sectors
    // that exist get their values below.
    for (int i = 0; i < 128; ++i) {
        put32(file, FatAt + 4 * i, FreeSector);
    }
    // The allocation table has an entry for its own sector too. The directory follows as a chain
    // of a single sector.
    put32(file, FatAt, 0xFFFFFFFD);
    put32(file, FatAt + 4, EndOfChain);
    // Each entry names the next sector of the stream, so the chain runs 2, 3 and so on to 9, and
    // the entry of sector 9 ends it. Eight sectors of 512 bytes are exactly the 4096 bytes the
    // directory states.
    for (int s = 2; s < 9; ++s) {
        put32(file, FatAt + 4 * s, s + 1);
    }
    put32(file, FatAt + 4 * 9, EndOfChain);
    auto entry = [&](int index, const QString& name, int type, quint32 child, quint32 start, quint32 size) {
        const int at = DirectoryAt + 128 * index;
        for (int i = 0; i < name.size(); ++i) {
            put16(file, at + 2 * i, name[i].unicode());
        }
        // The length counts bytes and includes the terminating zero: "Data" gives 2 * (4 + 1) =
        // 10. The terminator itself comes from the zero fill.
        put16(file, at + 64, static_cast<quint16>(2 * (name.size() + 1)));
        file[at + 66] = static_cast<char>(type);
        file[at + 67] = 1; // black
        // Siblings form a tree through two links at 68 and 72, and the link at 76 leads to the
        // children. Entry numbers start at 0, so a missing link must be NoStream; a zero would
        // point back to the root.
        put32(file, at + 68, NoStream);
        put32(file, at + 72, NoStream);
        put32(file, at + 76, child);
        put32(file, at + 116, start);
        put32(file, at + 120, size);
    };
    // The root's child is entry 1, and "Data" starts at sector 2. The root has no sectors of its
    // own, as it would only need them for a mini stream.
    entry(0, QStringLiteral("Root Entry"), 5, 1, EndOfChain, 0);
    entry(1, QStringLiteral("Data"), 2, NoStream, 2, 4096);
    // A directory sector has room for 512 / 128 = 4 entries. The two spare ones keep type 0 and
    // get empty links.
    for (int i = 2; i < 4; ++i) {
        put32(file, DirectoryAt + 128 * i + 68, NoStream);
        put32(file, DirectoryAt + 128 * i + 72, NoStream);
        put32(file, DirectoryAt + 128 * i + 76, NoStream);
    }
    // Sector 2 starts at 512 * 3 = 1536. The data must be 4096 bytes long, otherwise replace would
    // change the length of the file.
    file.replace(512 * 3, 4096, data);
    return file;
}

} // namespace

TEST_F(Depots, FileOfAnotherWriterOpens)
{
    const QByteArray data = patterned(4096, 9);
    TStorageDepot depot;
    depot.OpenMemory(handMadeFile(data), true);
    std::unique_ptr<QIODevice> stream;
    // The file calls the stream "Data" and the test asks for "data", so this also checks that
    // names are found without regard to case.
    ASSERT_TRUE(depot.GetRoot()->OpenStream(QStringLiteral("data"), stream, false, true));
    EXPECT_EQ(stream->readAll(), data);
}

// Damage the reader must refuse with its own error before it follows or
// allocates anything the file cannot back.
TEST_F(Depots, DamagedFilesEndInTheDepotsError)
{
    struct Damage
    {
        const char* name;
        // Patches a fresh copy of the intact file in place, so each row differs from a readable
        // file by one fault and the error can be traced to it.
        std::function<void(QByteArray&)> apply;
        // A file not recognised as a compound file at all, by its signature or by being shorter
        // than the header, has another code than one that is recognised but inconsistent.
        HRESULT code;
    };
    // ChainLoop makes sector 5 lead back to 3, so the chain would go 2, 3, 4, 5, 3 without end.
    // ChainShort ends it at 5, leaving 2048 of the 4096 stated bytes. SiblingLoop makes entry 1
    // its own sibling, UnusedEntry links it to the empty entry 2, and ChildOutside names entry 900
    // in a directory of four. NameLength claims 200 bytes for a name field of 64. TruncatedData
    // keeps sectors 0 to 4 while the chain needs those up to 9.
    const Damage rows[] = {
        {"Signature", [](QByteArray& f) { f[0] = 'X'; }, STG_E_FILEALREADYEXISTS},
        {"Short", [](QByteArray& f) { f.truncate(300); }, STG_E_FILEALREADYEXISTS},
        {"ByteOrder", [](QByteArray& f) { put16(f, 28, 0xFEFF); }, STG_E_DOCFILECORRUPT},
        {"SectorShift", [](QByteArray& f) { put16(f, 30, 20); }, STG_E_DOCFILECORRUPT},
        {"AllocationCount", [](QByteArray& f) { put32(f, 44, 0x7FFFFFFF); }, STG_E_DOCFILECORRUPT},
        {"AllocationSector", [](QByteArray& f) { put32(f, 76, 5000); }, STG_E_DOCFILECORRUPT},
        {"DirectoryOutside", [](QByteArray& f) { put32(f, 48, 77); }, STG_E_DOCFILECORRUPT},
        {"ChainLoop", [](QByteArray& f) { put32(f, FatAt + 4 * 5, 3); }, STG_E_DOCFILECORRUPT},
        {"ChainShort", [](QByteArray& f) { put32(f, FatAt + 4 * 5, EndOfChain); }, STG_E_DOCFILECORRUPT},
        {"StreamHuge", [](QByteArray& f) { put32(f, DirectoryAt + 128 + 120, 0x7FFFFFF0); }, STG_E_DOCFILECORRUPT},
        {"SiblingLoop", [](QByteArray& f) { put32(f, DirectoryAt + 128 + 72, 1); }, STG_E_DOCFILECORRUPT},
        {"ChildOutside", [](QByteArray& f) { put32(f, DirectoryAt + 76, 900); }, STG_E_DOCFILECORRUPT},
        {"NameLength", [](QByteArray& f) { put16(f, DirectoryAt + 128 + 64, 200); }, STG_E_DOCFILECORRUPT},
        {"UnusedEntry", [](QByteArray& f) { put32(f, DirectoryAt + 128 + 72, 2); }, STG_E_DOCFILECORRUPT},
        {"TruncatedData", [](QByteArray& f) { f.truncate(512 * 6); }, STG_E_DOCFILECORRUPT},
    };
    for (const Damage& row : rows) {
        SCOPED_TRACE(row.name);
        QByteArray file = handMadeFile(patterned(4096, 1));
        row.apply(file);
        TStorageDepot depot;
        try {
            depot.OpenMemory(file, true);
            ADD_FAILURE() << "no error";
        } catch (const EStorageError& e) {
            EXPECT_EQ(e.Code(), row.code);
        }
        // A failed open must leave the depot closed, without a half-read tree that a caller could
        // go on using.
        EXPECT_EQ(depot.GetRoot(), nullptr);
    }
}

// ---------------------------------------------------------------------------
// Opening and creating

TEST_F(Depots, OpenOfMissingFileWithoutCreateRaisesFileNotFound)
{
    TStorageDepot depot;
    const QString file = path(QStringLiteral("missing.map"));
    try {
        depot.Open(file, false, false);
        FAIL() << "no error";
    } catch (const EStorageError& e) {
        EXPECT_EQ(e.Code(), STG_E_FILENOTFOUND);
        EXPECT_EQ(e.message(), QStringLiteral("Файл %1 не найден").arg(file));
    }
    EXPECT_EQ(depot.GetRoot(), nullptr);
    // The open asked for write access, yet a depot that is not open reports itself as read-only.
    EXPECT_TRUE(depot.ReadOnly());
}

TEST_F(Depots, OpenOfMissingFileWithCreateMakesAnEmptyDepot)
{
    TStorageDepot depot;
    bool created = false;
    depot.Open(path(QStringLiteral("new.map")), false, true, &created);
    EXPECT_TRUE(created);
    EXPECT_EQ(depot.GetRoot()->GetItemCount(), 0);
    EXPECT_TRUE(QFile::exists(path(QStringLiteral("new.map"))));
}

// Create-if-missing once moved an unreadable file to the backup, destroying
// the last good backup, and put an empty depot in its place.
TEST_F(Depots, CreateIfMissingNeverReplacesAnExistingFile)
{
    const QString file = path(QStringLiteral("text.map"));
    const QString backup = DepotBackupName(file);
    QFile(file).open(QIODevice::WriteOnly) && true;
    {
        // The files are flushed and closed at the end of this block. Without it the depot could
        // find them still empty.
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("not a compound file, but the user's data");
        QFile b(backup);
        ASSERT_TRUE(b.open(QIODevice::WriteOnly));
        b.write("last good backup");
    }
    TStorageDepot depot;
    // Starts as true so that the check below proves Open itself resets it before it fails.
    bool created = true;
    try {
        depot.Open(file, false, true, &created);
        FAIL() << "no error";
    } catch (const EStorageError& e) {
        EXPECT_EQ(e.Code(), STG_E_FILEALREADYEXISTS);
        EXPECT_EQ(e.message(), QStringLiteral("Каталог (поток) с указанным именем уже существует"));
    }
    EXPECT_FALSE(created);
    EXPECT_EQ(contentOf(file), "not a compound file, but the user's data");
    EXPECT_EQ(contentOf(backup), "last good backup");
    EXPECT_EQ(depot.GetRoot(), nullptr);
}

TEST_F(Depots, DamagedCompoundFileRaisesAndStaysClosed)
{
    const QString file = path(QStringLiteral("damaged.map"));
    {
        TStorageDepot depot;
        depot.CreateNew(file, false);
        fillSample(depot);
    }
    QByteArray bytes = contentOf(file);
    // The streams of the sample hold 318291 bytes, so after this cut the directory and the chains
    // refer to data that is gone.
    bytes.truncate(1024);
    TStorageDepot depot;
    EXPECT_THROW(depot.OpenMemory(bytes, true), EStorageError);
    EXPECT_EQ(depot.GetRoot(), nullptr);
}

TEST_F(Depots, CreateNewWithBackupKeepsTheOldContent)
{
    const QString file = path(QStringLiteral("b.map"));
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("old");
    }
    TStorageDepot depot;
    depot.CreateNew(file, true);
    // The backup has the full file name with a tilde added, here b.map~.
    EXPECT_EQ(contentOf(file + u'~'), "old");
    EXPECT_EQ(depot.GetRoot()->GetItemCount(), 0);
    // Creates again on a depot that is already open. Without a backup request the existing backup
    // must stay as it was and not be replaced by the empty depot just made.
    depot.CreateNew(file, false);
    EXPECT_TRUE(contentOf(file).startsWith(QByteArray::fromHex("D0CF11E0A1B11AE1")));
    EXPECT_EQ(contentOf(file + u'~'), "old");
}

TEST_F(Depots, CreateNewMakesTheFoldersOfThePath)
{
    TStorageDepot depot;
    depot.CreateNew(path(QStringLiteral("a/b/c.map")), false);
    EXPECT_TRUE(QFile::exists(path(QStringLiteral("a/b/c.map"))));
}

// Save As once deleted the target before switching to it.
TEST_F(Depots, SaveAsReplacesTheTargetWholeAndSwitches)
{
    const QString first = path(QStringLiteral("first.map"));
    const QString second = path(QStringLiteral("second.map"));
    {
        QFile f(second);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("old target");
    }
    TStorageDepot depot;
    depot.CreateNew(first, false);
    fillSample(depot);
    const Listing written = listDepot(depot);
    depot.SaveAs(second);
    EXPECT_EQ(depot.FileName(), second);
    EXPECT_FALSE(depot.ReadOnly());
    EXPECT_EQ(listWithOlefile(second), written);
    // Looks for a leftover working file with a hidden name containing ".second". The target
    // second.map has no such part in its name and is not matched; QDir::Hidden is needed for names
    // starting with a dot to be listed.
    EXPECT_EQ(
        QDir(m_dir.path()).entryList(QDir::Hidden | QDir::Files).filter(QStringLiteral(".second")), QStringList());
    // Writes go on into the new file.
    writeStream(*depot.GetRoot(), QStringLiteral("After"), "x");
    depot.Close();
    TStorageDepot reread;
    reread.Open(second, true, false);
    std::unique_ptr<QIODevice> stream;
    EXPECT_TRUE(reread.GetRoot()->OpenStream(QStringLiteral("After"), stream, false, false));
}

TEST_F(Depots, SaveAsIntoAMissingFolderFailsAndKeepsTheDepot)
{
    TStorageDepot depot;
    depot.CreateNew(path(QStringLiteral("keep.map")), false);
    fillSample(depot);
    // Unlike CreateNew, SaveAs does not make missing folders. After the failure the depot must
    // still belong to keep.map and be able to write it on Close.
    EXPECT_THROW(depot.SaveAs(path(QStringLiteral("no/such/folder.map"))), EStorageError);
    EXPECT_EQ(depot.FileName(), path(QStringLiteral("keep.map")));
    depot.Close();
    TStorageDepot reread;
    reread.Open(path(QStringLiteral("keep.map")), true, false);
    EXPECT_EQ(reread.GetRoot()->GetItemCount(), 4);
}

// ---------------------------------------------------------------------------
// Directories

TEST_F(Depots, OpenMissingStreamWithoutRaiseAnswersFalse)
{
    auto depot = CreateMemoryDepot();
    std::unique_ptr<QIODevice> stream;
    EXPECT_FALSE(depot->GetRoot()->OpenStream(QStringLiteral("none"), stream, false, false));
    EXPECT_EQ(stream, nullptr);
    try {
        depot->GetRoot()->OpenStream(QStringLiteral("none"), stream, false, true);
        FAIL() << "no error";
    } catch (const EStorageError& e) {
        EXPECT_EQ(e.Code(), STG_E_FILENOTFOUND);
    }
}

TEST_F(Depots, EmptyNamesRaiseThePlainException)
{
    auto depot = CreateMemoryDepot();
    TDepotDir& root = *depot->GetRoot();
    std::unique_ptr<TDepotDir> dir;
    std::unique_ptr<QIODevice> stream;
    struct Row
    {
        const char* name;
        std::function<void()> call;
        const char* message;
    };
    // The rows with an empty name raise even where the last argument asks for no error, as in
    // OpenStream. RenameNew names an item "x" that does not exist and still expects the message
    // about the new name, so names are checked before anything is looked up.
    const Row rows[] = {
        {"CreateDir", [&] { root.CreateDir(QString()); }, "Имя вложенного хранилища не задано"},
        {"OpenDir", [&] { root.OpenDir(QString(), dir, false, true); }, "Имя вложенного хранилища не задано"},
        {"CreateStream", [&] { root.CreateStream(QString()); }, "Имя вложенного потока не задано"},
        {"OpenStream", [&] { root.OpenStream(QString(), stream, false, false); }, "Имя вложенного потока не задано"},
        {"DeleteItem", [&] { root.DeleteItem(QString()); }, "Имя вложенного потока или хранилища не задано"},
        {"RenameOld", [&] { root.RenameItem(QString(), QStringLiteral("x")); },
            "Имя вложенного потока или хранилища не задано"},
        {"RenameNew", [&] { root.RenameItem(QStringLiteral("x"), QString()); },
            "Новое имя вложенного потока или хранилища не задано"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        try {
            row.call();
            ADD_FAILURE() << "no error";
        } catch (const EStorageError&) {
            ADD_FAILURE() << "a storage error";
        } catch (const Exception& e) {
            EXPECT_EQ(e.message(), QString::fromUtf8(row.message));
        }
    }
    // Opening a directory is the exception to the row for OpenStream: without the request to
    // raise, an empty name is simply answered with false.
    EXPECT_FALSE(root.OpenDir(QString(), dir, false, false));
}

TEST_F(Depots, ItemsReportTheirKindsAndReplaceByName)
{
    auto depot = CreateMemoryDepot();
    TDepotDir& root = *depot->GetRoot();
    root.CreateDir(QStringLiteral("Dir"));
    writeStream(root, QStringLiteral("Bytes"), "abc");
    {
        // Both streams come from the same CreateStream, so only what is written into them can tell
        // a property stream from plain bytes. The property stream works on *stream, and being
        // declared later it is destroyed first, while the stream still exists.
        auto stream = root.CreateStream(QStringLiteral("Props"));
        auto ps = OpenPropertyStreamOnStream(*stream, QString(), false, &PropertyStreamOldClass());
        ps->WriteInteger(QStringLiteral("A"), 1, 0);
    }
    // The items are expected in the order of their creation.
    const std::pair<QString, int> expected[] = {{QStringLiteral("Dir"), dikDir}, {QStringLiteral("Bytes"), dikStream},
        {QStringLiteral("Props"), dikPropertyStream}};
    ASSERT_EQ(root.GetItemCount(), 3);
    for (int i = 0; i < 3; ++i) {
        QString name;
        int kind = -1;
        root.GetItem(i, name, kind);
        EXPECT_EQ(name, expected[i].first);
        EXPECT_EQ(kind, expected[i].second);
    }
    QString name = QStringLiteral("x");
    int kind = -1;
    // With three items, index 3 is one past the end. That is no error: the name is cleared and the
    // kind becomes dikNone, so the outputs are given other values first to show that they are
    // overwritten.
    root.GetItem(3, name, kind);
    EXPECT_EQ(name, QString());
    EXPECT_EQ(kind, dikNone);

    // A stream of a directory's name replaces the directory (names ignore case).
    writeStream(root, QStringLiteral("DIR"), "d");
    // The count stays at three because "DIR" took the place of "Dir". Renaming onto the existing
    // "Props" is then refused without replacing it, and deleting "props" leaves two.
    EXPECT_EQ(root.GetItemCount(), 3);
    EXPECT_TRUE(root.RenameItem(QStringLiteral("Bytes"), QStringLiteral("Renamed")));
    EXPECT_FALSE(root.RenameItem(QStringLiteral("Renamed"), QStringLiteral("Props")));
    EXPECT_TRUE(root.DeleteItem(QStringLiteral("props")));
    EXPECT_FALSE(root.DeleteItem(QStringLiteral("props")));
    EXPECT_EQ(root.GetItemCount(), 2);
}

TEST_F(Depots, NamesACompoundFileCannotHoldAreRefused)
{
    auto depot = CreateMemoryDepot();
    // The name field has room for 32 UTF-16 units including the terminator, so 31 characters are
    // the most and 32 are one too many. The slash and the colon are forbidden by the format
    // itself.
    for (const QString& name : {QStringLiteral("a/b"), QStringLiteral("a:b"), QString(32, u'x')}) {
        SCOPED_TRACE(name.toStdString());
        try {
            depot->GetRoot()->CreateStream(name);
            ADD_FAILURE() << "no error";
        } catch (const EStorageError& e) {
            EXPECT_EQ(e.Code(), STG_E_INVALIDNAME);
        }
    }
}

TEST_F(Depots, ReadOnlyDepotRefusesChangesAndGivesReadOnlyStreams)
{
    const QString file = path(QStringLiteral("ro.map"));
    {
        TStorageDepot depot;
        depot.CreateNew(file, false);
        fillSample(depot);
    }
    // The bytes are compared again after Close, so even a rewrite with equal streams but another
    // layout would be noticed.
    const QByteArray before = contentOf(file);
    TStorageDepot depot;
    depot.Open(file, true, false);
    EXPECT_TRUE(depot.ReadOnly());
    try {
        depot.GetRoot()->CreateStream(QStringLiteral("New"));
        FAIL() << "no error";
    } catch (const EStorageError& e) {
        EXPECT_EQ(e.Code(), STG_E_ACCESSDENIED);
    }
    std::unique_ptr<QIODevice> stream;
    ASSERT_TRUE(depot.GetRoot()->OpenStream(QStringLiteral("Content"), stream, false, true));
    EXPECT_FALSE(stream->isWritable());
    depot.Close();
    EXPECT_EQ(contentOf(file), before);
}

TEST_F(Depots, ClosedDepotRaisesDocumentNotOpen)
{
    TStorageDepot depot;
    try {
        depot.Commit();
        FAIL() << "no error";
    } catch (const EStorageError& e) {
        EXPECT_EQ(e.Code(), E_FAIL);
        EXPECT_EQ(e.message(), QStringLiteral("Документ не открыт"));
    }
}

// ---------------------------------------------------------------------------
// Errors and names

TEST(DepotErrors, CodesRaiseTheirMessages)
{
    // An unknown code is printed as a signed number: 0x80031234 is -2147483648 + 201268 =
    // -2147282380.
    const std::pair<HRESULT, const char*> rows[] = {
        {STG_E_FILEALREADYEXISTS, "Каталог (поток) с указанным именем уже существует"},
        {STG_E_ACCESSDENIED, "Недостаточно прав для создания (открытия) каталога"},
        {STG_E_INVALIDNAME, "Неправильное имя каталога (файла)"},
        {E_PENDING, "Часть данных для асинхронного доступа пока недоступна"},
        {hresult(0x80031234), "Неизвестная ошибка с кодом -2147282380"},
    };
    for (const auto& [code, message] : rows) {
        SCOPED_TRACE(message);
        try {
            RaiseStorageError(code);
            ADD_FAILURE() << "no error";
        } catch (const EStorageError& e) {
            EXPECT_EQ(e.Code(), code);
            EXPECT_EQ(e.message(), QString::fromUtf8(message));
        }
    }
    // Only failure codes raise. S_FALSE is a success code although it is not zero, so a test for
    // anything but S_OK would be wrong.
    EXPECT_NO_THROW(RaiseStorageError(S_OK));
    EXPECT_NO_THROW(RaiseStorageError(S_FALSE));
}

TEST(DepotNames, DatabaseNamesAndKeys)
{
    // A leading colon marks a database name, and the name ends at the next colon or at the end of
    // the text. In "/tmp/a:b" the colon is not leading, so it belongs to the file path and the
    // text comes back unchanged.
    EXPECT_TRUE(IsDBDepotName(QStringLiteral(":doc")));
    EXPECT_FALSE(IsDBDepotName(QString()));
    EXPECT_FALSE(IsDBDepotName(QStringLiteral("/tmp/doc")));
    EXPECT_EQ(ExtractDBDepotName(QStringLiteral(":doc:file.sqlite")), QStringLiteral("doc"));
    EXPECT_EQ(ExtractDBDepotName(QStringLiteral(":doc")), QStringLiteral("doc"));
    EXPECT_EQ(ExtractDBDepotName(QStringLiteral("/tmp/a:b")), QStringLiteral("/tmp/a:b"));
    // The key uses just the name between the colons and ignores case, beyond ASCII too, so neither
    // "one" and "two" nor the capital letter makes a difference.
    EXPECT_EQ(DepotNameKey(QStringLiteral(":Карта:one")), DepotNameKey(QStringLiteral(":карта:two")));
}

// Two names of a file compare as one; ".." after a linked folder leads where
// the link leads, so a name through it is another file's.
TEST(DepotNames, KeysOfFileNamesCompareAsTheFilesTheyOpen)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("x")));
    ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("sub/real")));
    // L leads to sub/real, so the system opens L/../Doc.map as sub/Doc.map. Removing "L/.." as
    // text would give Doc.map in the outer folder, a different file. No Doc.map is ever made here,
    // so keys must also work for files that do not exist.
    ASSERT_TRUE(QFile::link(QStringLiteral("sub/real"), dir.filePath(QStringLiteral("L"))));
    const auto key = [&dir](const char* name) { return DepotNameKey(dir.filePath(QLatin1String(name))); };
    EXPECT_EQ(key("x/../Doc.map"), dir.filePath(QStringLiteral("DOC.MAP")).toUpper());
    EXPECT_EQ(key("x/./doc.MAP"), key("x//Doc.map"));
    EXPECT_NE(key("L/../Doc.map"), key("Doc.map"));
    EXPECT_EQ(key("L/../Doc.map"), key("L/../DOC.map"));

    // The current folder belongs to the whole process, so it is put back for later tests. The
    // checks in between use EXPECT, which does not return early and skip that.
    const QString previous = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(dir.path()));
    EXPECT_EQ(DepotNameKey(QStringLiteral("x/../Doc.map")), key("Doc.map"));
    EXPECT_NE(DepotNameKey(QStringLiteral("L/../Doc.map")), key("Doc.map"));
    QDir::setCurrent(previous);
}

// ---------------------------------------------------------------------------
// All or nothing

namespace {

// Runs the save in a child process that ends at the n-th step; true when the
// save got through all its steps.
bool saveCutAt(int n, const std::function<void()>& save)
{
    // The hook and the broken-off save stay in the child, so the parent's memory is untouched. The
    // child leaves with _exit, which runs no destructors: nothing is tidied up, as in a real
    // crash, and the fixture's folder is not deleted under the parent.
    const pid_t child = ::fork();
    if (child == 0) {
        int seen = 0;
        depots::setSaveStepHook([&](const char*) {
            // Counts from zero: with n = 2 two calls of the hook pass and the third ends the
            // process.
            if (seen++ == n) {
                ::_exit(0);
            }
        });
        try {
            save();
        } catch (...) {
            ::_exit(2);
        }
        ::_exit(1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // Exit code 1 means the save ran to its end. A cut ends with 0 and an exception with 2, and
    // both count as unfinished, as does a child killed by a signal.
    return WIFEXITED(status) && WEXITSTATUS(status) == 1;
}

} // namespace

TEST_F(Depots, SaveCutShortLeavesTheOldOrTheNewDocument)
{
    const QString file = path(QStringLiteral("cut.map"));
    Listing oldListing;
    {
        TStorageDepot depot;
        depot.CreateNew(file, false);
        writeStream(*depot.GetRoot(), QStringLiteral("Content"), patterned(1000, 1));
        oldListing = listDepot(depot);
    }
    Listing newListing;
    // Opens the old document, changes it and closes it, so everything that reaches the disk does
    // so within the steps being cut. It runs only in the child.
    auto save = [&] {
        TStorageDepot depot;
        depot.Open(file, false, false);
        fillSample(depot);
        writeStream(*depot.GetRoot(), QStringLiteral("Large"), patterned(600000, 7));
        depot.Close();
    };
    {
        // Works out the expected result without touching the file. The same calls on an empty
        // depot give the same tree, because the old "Content" of 1000 bytes is replaced by the
        // sample's 10000.
        auto memory = CreateMemoryDepot();
        fillSample(*memory);
        writeStream(*memory->GetRoot(), QStringLiteral("Large"), patterned(600000, 7));
        newListing = listDepot(*memory);
    }
    int cuts = 0;
    // Moves the cut one step later each time until a save finishes. Each round opens the file
    // anew, so a state that cannot be opened fails the test as well.
    for (int n = 0; n < 100; ++n) {
        SCOPED_TRACE(n);
        const bool finished = saveCutAt(n, save);
        TStorageDepot reread;
        reread.Open(file, true, false);
        const Listing found = listDepot(reread);
        if (finished) {
            EXPECT_EQ(found, newListing);
            break;
        }
        ++cuts;
        // Until the rename the old document stands; from it on, the new one.
        EXPECT_TRUE(found == oldListing || found == newListing);
        reread.Close();
        // Put the old document back for the next cut.
        if (found == newListing) {
            // Without this the next child would start from the new document, and a save that did
            // nothing would look the same as one that finished.
            TStorageDepot reset;
            reset.CreateNew(file, false);
            writeStream(*reset.GetRoot(), QStringLiteral("Content"), patterned(1000, 1));
        }
    }
    // Open, some writes, close, rename, dirsync.
    EXPECT_GT(cuts, 10);
}

TEST_F(Depots, FullDiskLeavesTheOldDocumentAndReportsTheError)
{
    const QString file = path(QStringLiteral("full.map"));
    {
        TStorageDepot depot;
        depot.CreateNew(file, false);
        writeStream(*depot.GetRoot(), QStringLiteral("Content"), patterned(1000, 1));
    }
    const QByteArray before = contentOf(file);
    // A lowered hard limit cannot be raised again by an ordinary process, so it is set in a child
    // and not in the test process.
    const pid_t child = ::fork();
    if (child == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        // Files may grow to 100000 bytes, and the stream needs 600000. With SIGXFSZ ignored, a
        // write past the limit fails with an error instead of killing the process, which stands in
        // for a full disk.
        rlimit limit {100000, 100000};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        TStorageDepot depot;
        depot.Open(file, false, false);
        // This write is expected to succeed, since it stands outside the try block. The limit has
        // to show in Commit.
        writeStream(*depot.GetRoot(), QStringLiteral("Large"), patterned(600000, 7));
        try {
            depot.Commit();
        } catch (const EStorageError& e) {
            ::_exit(e.Code() == STG_E_MEDIUMFULL && depot.GetRoot() ? 3 : 4);
        }
        ::_exit(1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    // Exit code 3 means the right error with the depot still open, 4 another error or a closed
    // depot, and 1 that no error was raised.
    EXPECT_EQ(WEXITSTATUS(status), 3);
    EXPECT_EQ(contentOf(file), before);
    // No working file may be left behind next to the old document.
    EXPECT_EQ(QDir(m_dir.path()).entryList(QDir::Hidden | QDir::Files | QDir::NoDotAndDotDot),
        QStringList {QStringLiteral("full.map")});
}

// ---------------------------------------------------------------------------
// Links

namespace {

// The text of the stream "Content" of the depot in the file, empty when none can be read.
QByteArray depotContent(const QString& fileName)
{
    // Declared before the stream, so the depot outlives it; the stream is read and destroyed while
    // its depot is still open.
    TStorageDepot depot;
    try {
        depot.Open(fileName, true, false);
    } catch (const EStorageError&) {
        return QByteArray();
    }
    std::unique_ptr<QIODevice> stream;
    if (!depot.GetRoot()->OpenStream(QStringLiteral("Content"), stream, false, false)) {
        return QByteArray();
    }
    return stream->readAll();
}

void writeDepot(const QString& fileName, const QByteArray& content)
{
    TStorageDepot depot;
    depot.CreateNew(fileName, false);
    writeStream(*depot.GetRoot(), QStringLiteral("Content"), content);
    depot.Close();
}

// Runs the save tests once for each shape given by LinkShapes(), with the fixture's folder as the
// place where the shape is laid out.
class DepotLinks : public Depots, public testing::WithParamInterface<LinkShape>
{
};

} // namespace

// A depot opened, changed and closed through a link writes the file the
// link leads to; CreateNew with a backup keeps the old file beside it.
TEST_P(DepotLinks, SavesWriteTheFileTheSystemOpens)
{
    const LinkShape& shape = GetParam();
    const QString name = QStringLiteral("doc.map");
    // The shape decides whether a document is there beforehand; the callback supplies a real depot
    // for it, not just any file.
    ASSERT_TRUE(LayOutLinkShape(m_dir.path(), shape, name, [](const QString& path) { writeDepot(path, "old"); }));
    const QString saveAs = LinkShapePath(m_dir.path(), shape.saveAs, name);
    const QString endsAt = LinkShapePath(m_dir.path(), shape.endsAt, name);
    const QStringList before = LinkShapeEntries(m_dir.path());
    {
        TStorageDepot depot;
        // Some shapes have no document yet, so the depot must be made if missing; otherwise they
        // would fail here before the save is tested.
        depot.Open(saveAs, false, /*createIfMissing=*/true);
        writeStream(*depot.GetRoot(), QStringLiteral("Content"), "changed");
        depot.Close();
    }
    EXPECT_EQ(depotContent(saveAs), "changed");
    // A depot made where there was none keeps no backup of nothing.
    EXPECT_TRUE(SavedThroughLinkShape(m_dir.path(), shape, name, before));

    const QStringList changed = LinkShapeEntries(m_dir.path());
    {
        TStorageDepot depot;
        depot.CreateNew(saveAs, /*backup=*/true);
        writeStream(*depot.GetRoot(), QStringLiteral("Content"), "new");
        depot.Close();
    }
    EXPECT_EQ(depotContent(saveAs), "new");
    // The backup is looked for beside the file at the end of the links, not beside the link that
    // was opened. It holds what the first save wrote.
    EXPECT_EQ(depotContent(DepotBackupName(endsAt)), "changed");
    // After the first save the document exists whatever the shape said at the start, so the second
    // check must use a copy that says so, together with the backup's suffix.
    LinkShape existing = shape;
    existing.exists = true;
    EXPECT_TRUE(SavedThroughLinkShape(m_dir.path(), existing, name, changed, QStringLiteral("~")));
}

INSTANTIATE_TEST_SUITE_P(Depots, DepotLinks, testing::ValuesIn(LinkShapes()), LinkShapeName);

// A compound file is no stream: a pipe under the name is refused, not waited on.
TEST_F(Depots, APipeUnderTheNameIsRefusedAndStays)
{
    const QString file = path(QStringLiteral("pipe.map"));
    // Opening a pipe for writing normally waits for a reader, and there is none here. A save that
    // simply opened the name would hang the test instead of failing it.
    ASSERT_EQ(::mkfifo(QFile::encodeName(file).constData(), 0600), 0);
    TStorageDepot depot;
    depot.CreateMemory();
    writeStream(*depot.GetRoot(), QStringLiteral("Content"), "new");
    try {
        depot.SaveToFile(file, /*backup=*/true);
        ADD_FAILURE() << "no error";
    } catch (const EStorageError& e) {
        EXPECT_EQ(e.Code(), STG_E_WRITEFAULT);
        EXPECT_EQ(e.message(), QStringLiteral("это именованный канал"));
    }
    EXPECT_TRUE(QFileInfo(file).exists());
    EXPECT_FALSE(QFileInfo(file).isFile());
    // Qt lists pipes only with QDir::System. The single entry shows that the pipe was neither
    // renamed to a backup nor joined by a working file.
    EXPECT_EQ(QDir(m_dir.path()).entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot),
        QStringList {QStringLiteral("pipe.map")});
}

// A device takes the file in place: there is no file beside it to rename.
TEST_F(Depots, ADeviceTakesTheFileInPlace)
{
    TStorageDepot depot;
    depot.CreateMemory();
    writeStream(*depot.GetRoot(), QStringLiteral("Content"), "new");
    EXPECT_NO_THROW(depot.SaveToFile(QStringLiteral("/dev/null"), /*backup=*/true));
    struct stat status
    {
    };
    ASSERT_EQ(::stat("/dev/null", &status), 0);
    // Still a character device: a save that renamed a finished file onto the name would have put a
    // regular file there, given the rights to do so.
    EXPECT_TRUE(S_ISCHR(status.st_mode));
    EXPECT_FALSE(QFileInfo::exists(QStringLiteral("/dev/null~")));
}

namespace {

// What stands under the backup's name of doc.map before a save with Backup,
// and whether the save must be refused for it.
struct BackupUnderTheName
{
    // Also serves as the test's name, and the test compares it to pick out LinkToTheFile.
    const char* name;
    // Called after the old document is written, since some rows link to it. A plain function
    // pointer is enough because the lambdas capture nothing.
    void (*make)(const QString& folder, const QString& file);
    bool refused;
    // The name of the document, when not doc.map.
    QByteArray fileName = "doc.map";
};

void PrintTo(const BackupUnderTheName& row, std::ostream* os)
{
    *os << row.name;
}

// Each row is tried with both ways of saving over a file, CreateNew and SaveToFile.
class DepotBackups : public Depots, public testing::WithParamInterface<BackupUnderTheName>
{
};

// The longest name the folder takes, its backup's name one byte too long.
QByteArray longestName(const QString& folder)
{
    // The limit counts bytes, not characters. With a limit of 255 the name is 251 letters and
    // ".map", exactly 255, and the tilde of the backup makes 256.
    const long limit = ::pathconf(QFile::encodeName(folder).constData(), _PC_NAME_MAX);
    return QByteArray(limit - 4, 'd') + ".map";
}

} // namespace

// A save with Backup keeps the old file or writes nothing: the old file
// stays whole under its name and nothing else changes. A backup name that
// already holds the old file (a second name of it, a link to it) is no failure.
TEST_P(DepotBackups, AreKeptOrTheSaveIsRefused)
{
    const BackupUnderTheName& row = GetParam();
    const QString file = path(QFile::decodeName(row.fileName));
    const QString backup = DepotBackupName(file);
    for (const bool create : {true, false}) {
        SCOPED_TRACE(create ? "CreateNew" : "SaveToFile");
        // Both ways of saving must start from the same state, so the folder is emptied and made
        // again under the same path before each.
        QDir(m_dir.path()).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(m_dir.path()));
        writeDepot(file, "old");
        const QByteArray old = contentOf(file);
        row.make(m_dir.path(), file);
        // Taken after make, so whatever the row puts under the backup's name belongs to the state
        // that must be preserved.
        const QStringList before = LinkShapeEntries(m_dir.path());
        const auto save = [&] {
            TStorageDepot depot;
            if (create) {
                depot.CreateNew(file, /*backup=*/true);
                writeStream(*depot.GetRoot(), QStringLiteral("Content"), "new");
                depot.Close();
            } else {
                depot.CreateMemory();
                writeStream(*depot.GetRoot(), QStringLiteral("Content"), "new");
                depot.SaveToFile(file, /*backup=*/true);
            }
        };
        if (!row.refused) {
            EXPECT_NO_THROW(save());
            EXPECT_EQ(depotContent(file), "new");
            // A link to the file follows the name and so shows the new document. A second hard
            // name shows "old", which proves that the save put a new file under the name; writing
            // into the old one would have changed both names. The std::string makes this a
            // comparison of text, not of pointers.
            EXPECT_EQ(depotContent(backup), row.name == std::string("LinkToTheFile") ? "new" : "old");
            QStringList expected = before;
            // A backup name that was already taken is reused, so only NoBackupYet adds an entry.
            // Sorting puts it where the folder listing has it.
            if (!expected.contains(QFileInfo(backup).fileName())) {
                expected.append(QFileInfo(backup).fileName());
                expected.sort();
            }
            EXPECT_EQ(LinkShapeEntries(m_dir.path()), expected);
            continue;
        }
        try {
            save();
            ADD_FAILURE() << "no error";
        } catch (const EStorageError& e) {
            EXPECT_EQ(e.Code(), STG_E_ACCESSDENIED);
            EXPECT_EQ(e.message(), QStringLiteral("Невозможно сохранить данные в существующий файл %1").arg(file));
        }
        // Compares the raw bytes, so a refused save may not even rewrite the old document with
        // equal content.
        EXPECT_EQ(contentOf(file), old);
        EXPECT_EQ(LinkShapeEntries(m_dir.path()), before);
    }
}

// The first four rows must succeed. The others block the backup with a folder, even an empty one,
// with a pipe or with a name that is too long. That name is measured in the system's temporary
// folder, because no fixture folder exists when the rows are made.
INSTANTIATE_TEST_SUITE_P(Depots, DepotBackups,
    testing::Values(BackupUnderTheName {"NoBackupYet", [](const QString&, const QString&) {}, false},
        BackupUnderTheName {"OlderBackup",
            [](const QString&, const QString& file) {
                // These bytes are no depot, so reading "old" from the backup later proves that
                // they were replaced.
                QFile older(DepotBackupName(file));
                ASSERT_TRUE(older.open(QIODevice::WriteOnly) && older.write("older") == 5);
            },
            false},
        BackupUnderTheName {"SecondNameOfTheFile",
            [](const QString&, const QString& file) {
                ASSERT_EQ(
                    ::link(QFile::encodeName(file).constData(), QFile::encodeName(DepotBackupName(file)).constData()),
                    0);
            },
            false},
        BackupUnderTheName {"LinkToTheFile",
            [](const QString&, const QString& file) {
                // The link holds the bare file name, which is resolved from the link's own folder,
                // so it keeps leading to whatever file stands under that name.
                ASSERT_TRUE(QFile::link(QFileInfo(file).fileName(), DepotBackupName(file)));
            },
            false},
        BackupUnderTheName {"NonEmptyFolder",
            [](const QString&, const QString& file) {
                ASSERT_TRUE(QDir().mkpath(DepotBackupName(file) + QStringLiteral("/inner")));
            },
            true},
        BackupUnderTheName {"EmptyFolder",
            [](const QString&, const QString& file) { ASSERT_TRUE(QDir().mkpath(DepotBackupName(file))); }, true},
        BackupUnderTheName {"Pipe",
            [](const QString&, const QString& file) {
                ASSERT_EQ(::mkfifo(QFile::encodeName(DepotBackupName(file)).constData(), 0600), 0);
            },
            true},
        BackupUnderTheName {
            "NameTooLongForTheBackup", [](const QString&, const QString&) {}, true, longestName(QDir::tempPath())}),
    [](const auto& row) { return std::string(row.param.name); });
