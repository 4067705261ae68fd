/*
 * Exercises the file helpers partly against the real file system and partly through tables of
 * fixed cases. The temporary file tests build on one another's subject: GetTempFolder makes the
 * folder, the name functions reserve empty files in it, and the handle functions open files whose
 * names vanish. Several tests change process-wide state, namely TMPDIR, the special folder
 * override and the current directory, and put it back before they end, because later tests read
 * the same state. Files left in the shared temporary folder are removed by the test that made
 * them.
 */
#include "sx/base/FileUtils.h"

#include "sx/base/tests/PlantedFixture.h"

#include "platform/core/Exception.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

QString testHome()
{
    return QStandardPaths::writableLocation(QStandardPaths::HomeLocation);
}

// Sets an environment variable for the life of the object.
class EnvironmentScope
{
public:
    // Both the old value and whether it existed are read in the initializer list, before the body
    // overwrites the variable.
    EnvironmentScope(const char* name, const QByteArray& value)
        : m_name(name)
        , m_old(qgetenv(name))
        , m_had(qEnvironmentVariableIsSet(name))
    {
        qputenv(name, value);
    }
    ~EnvironmentScope()
    {
        // qgetenv gives an empty array both for an unset variable and for one set to nothing, so
        // m_had decides between them. Without it an unset variable would come back as set but
        // empty.
        if (m_had) {
            qputenv(m_name, m_old);
        } else {
            qunsetenv(m_name);
        }
    }

private:
    // Only the pointer is kept, so the name must outlive the object; the callers here pass string
    // literals.
    const char* m_name;
    QByteArray m_old;
    bool m_had;
};

} // namespace

// ---------------------------------------------------------------------------
// Special folders

TEST(FileUtils, SpecialFoldersAreTheDesktopsOwn)
{
    struct Case
    {
        int folder;
        QString path;
    };
    const Case cases[] = {
        {CSIDL_PERSONAL, QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation)},
        {CSIDL_LOCAL_APPDATA, QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)},
        {CSIDL_APPDATA, QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)},
        {CSIDL_PROFILE, testHome()},
        {CSIDL_PROGRAM_FILES_COMMON, QStringLiteral("/opt")},
        {CSIDL_PROGRAM_FILES, QStringLiteral("/opt")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        // An empty expected path would make the comparison below meaningless, so the test stops
        // here instead.
        ASSERT_FALSE(c.path.isEmpty());
        EXPECT_EQ(GetSpecialFolderPath(c.folder, false), c.path);
        // The second argument asks for a trailing delimiter: "/opt" with false becomes "/opt/"
        // with true.
        EXPECT_EQ(GetSpecialFolderPath(c.folder, true), c.path + u'/');
    }
    EXPECT_TRUE(GetSpecialFolderPath(CSIDL_PERSONAL, false).startsWith(testHome()))
        << "tests never reach the user's own folders";
}

TEST(FileUtils, AnUnknownSpecialFolderRaisesWithItsNumber)
{
    try {
        // 0x99 is 153 in decimal, which is how the message below must spell it.
        GetSpecialFolderPath(0x99, true);
        FAIL() << "an unknown folder must raise";
    } catch (const Exception& e) {
        EXPECT_EQ(e.message(), QStringLiteral("Ошибка при получении местоположения специальной папки (CSIDL = 153)"));
    }
}

// The override already ends in a slash, so asking for a delimiter must not double it, and asking
// for none does not strip it.
TEST(FileUtils, AnOverriddenSpecialFolderKeepsItsDelimiterRule)
{
    overrideSpecialFolder(CSIDL_PROGRAM_FILES_COMMON, QStringLiteral("/srv/common/"));
    EXPECT_EQ(GetSpecialFolderPath(CSIDL_PROGRAM_FILES_COMMON, true), QStringLiteral("/srv/common/"));
    EXPECT_EQ(GetSpecialFolderPath(CSIDL_PROGRAM_FILES_COMMON, false), QStringLiteral("/srv/common/"));
    // A null string drops the override. It outlives the calls above, and other tests expect "/opt"
    // for this folder.
    overrideSpecialFolder(CSIDL_PROGRAM_FILES_COMMON, QString());
    EXPECT_EQ(GetSpecialFolderPath(CSIDL_PROGRAM_FILES_COMMON, false), QStringLiteral("/opt"));
}

// ---------------------------------------------------------------------------
// Temporary files

TEST(FileUtils, TheTempFolderIsBrennovikUnderTheUsersTempFolder)
{
    const QString folder = GetTempFolder();
    EXPECT_EQ(folder, QDir::tempPath() + QStringLiteral("/Brennovik/"));
    // The call for the name also creates the folder, so callers can write into it at once.
    EXPECT_TRUE(QFileInfo(folder).isDir());
}

TEST(FileUtils, TheTempFolderIsCreatedWithItsParents)
{
    QTemporaryDir base;
    ASSERT_TRUE(base.isValid());
    // Neither "a" nor "b" exists yet, so three nested levels have to be created by one call.
    const QString deep = base.filePath(QStringLiteral("a/b"));
    // Declared after base and therefore destroyed first: TMPDIR is restored before the directory
    // it points into is deleted.
    const EnvironmentScope tmp("TMPDIR", QFile::encodeName(deep));
    EXPECT_EQ(GetTempFolder(), deep + QStringLiteral("/Brennovik/"));
    EXPECT_TRUE(QFileInfo(deep + QStringLiteral("/Brennovik")).isDir());
}

TEST(FileUtils, ATempFolderThatCannotBeMadeRaises)
{
    QTemporaryDir base;
    ASSERT_TRUE(base.isValid());
    // A regular file stands where a parent folder is needed. This fails whatever rights the test
    // runs with, which a read-only folder would not guarantee.
    QFile blocker(base.filePath(QStringLiteral("file")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const EnvironmentScope tmp("TMPDIR", QFile::encodeName(blocker.fileName()));
    try {
        // The failure arises while the folder is being prepared, before a file name can be
        // reserved, and reaches the caller as an Exception.
        MakeTempFileName(QStringLiteral("RST"));
        FAIL() << "a folder under a file must fail";
    } catch (const Exception& e) {
        EXPECT_EQ(e.message(), QStringLiteral("Ошибка получения каталога для хранения временного файла"));
    }
}

// A name is reserved by creating an empty file under it, which is why the file must exist with
// size 0 and why the caller has to remove it.
TEST(FileUtils, TempFileNamesAreUniqueAndTaken)
{
    const QString first = MakeTempFileName(QStringLiteral("RST"));
    const QString second = MakeTempFileName(QStringLiteral("RST"));
    EXPECT_NE(first, second);
    for (const QString& name : {first, second}) {
        const QFileInfo info(name);
        // absolutePath() has no trailing slash while GetTempFolder() does, so one is added before
        // comparing.
        EXPECT_EQ(info.absolutePath() + u'/', GetTempFolder());
        EXPECT_TRUE(info.fileName().startsWith(QStringLiteral("RST")));
        EXPECT_TRUE(info.exists());
        EXPECT_EQ(info.size(), 0);
        QFile::remove(name);
    }
}

TEST(FileUtils, TempFileNamesWithAnExtensionAreFree)
{
    const QString name = MakeTempFileNameExt(QStringLiteral("Xls"), QStringLiteral(".xlsx"));
    EXPECT_TRUE(name.endsWith(QStringLiteral(".xlsx")));
    EXPECT_FALSE(QFileInfo::exists(name));
    // Five is the length of ".xlsx". A name such as "Xls1.xlsx" thus leads back to "Xls1.tmp", the
    // empty file that holds the reservation and must be removed separately.
    const QString stem = name.left(name.size() - 5) + QStringLiteral(".tmp");
    EXPECT_TRUE(QFileInfo::exists(stem)) << "the first name stays taken";
    QFile::remove(stem);
}

TEST(FileUtils, ATempFileHandleDeletesItsFileWhenClosed)
{
    const QString name = GetTempFolder() + QStringLiteral("handle-test.bin");
    {
        // The inner scope closes the file, so its old contents are on disk before the handle is
        // requested for the same name.
        QFile old(name);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("old contents");
    }
    std::unique_ptr<QFile> file = CreateTempFileHandle(name);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->size(), 0) << "an existing file is replaced";
    // The directory entry is gone while the handle still works; Unix keeps an open file's data
    // until its last descriptor is closed.
    EXPECT_FALSE(QFileInfo::exists(name)) << "nobody else can open it";
    ASSERT_EQ(file->write("payload"), 7);
    // Writing leaves the position at 7, and without the rewind readAll() would return nothing.
    ASSERT_TRUE(file->seek(0));
    EXPECT_EQ(file->readAll(), QByteArray("payload"));
    file.reset();
    EXPECT_FALSE(QFileInfo::exists(name));
}

namespace {

// Runs the test body once for each row of kPlantedRows; the fixture holds no state, and each run
// builds its own temporary directory.
class TempFileHandleOntoPlanted : public testing::TestWithParam<PlantedRow>
{
};

} // namespace

// A file of that name was removed by name, whatever it was. Only the user's
// own file is replaced; a link, a folder or a pipe there stays as it stands,
// and what a link leads to is not touched.
TEST_P(TempFileHandleOntoPlanted, ReplacesOnlyTheUsersOwnFile)
{
    const PlantedRow& row = GetParam();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString aside = dir.filePath(QStringLiteral("aside"));
    // The side folder has to exist before plant() is given its path, and it is looked into again
    // at the end.
    ASSERT_TRUE(QDir().mkpath(aside));
    const QString name = dir.filePath(QStringLiteral("planted.tmp"));
    ASSERT_TRUE(plant(row.shape, name, aside));
    // Taken before the call so that a refused entry can be shown to be unchanged afterwards, not
    // merely still present.
    const QString before = describeEntry(name);
    std::unique_ptr<QFile> file = CreateTempFileHandle(name);
    if (row.shape == Planted::UsersOwnFile) {
        ASSERT_NE(file, nullptr);
        EXPECT_EQ(file->size(), 0);
        // Even on success nothing remains under the name, because the new file's entry is gone
        // while the handle is open.
        EXPECT_EQ(describeEntry(name), QStringLiteral("nothing"));
    } else {
        EXPECT_EQ(file, nullptr);
        EXPECT_EQ(describeEntry(name), before);
    }
    // Checked for every shape, so a file created in the side folder fails the test even when the
    // returned handle was as expected.
    EXPECT_EQ(describeEntry(QDir(aside).filePath(QStringLiteral("made-through-link"))), QStringLiteral("nothing"));
}

// The generator names each instance after its row; googletest requires these names to be unique
// within the suite.
INSTANTIATE_TEST_SUITE_P(FileUtils, TempFileHandleOntoPlanted, testing::ValuesIn(kPlantedRows),
    [](const auto& info) { return plantedRowName(info.param); });

// Unlike GetTempFolder, which creates missing parents or raises, this function reports a missing
// folder by returning null.
TEST(FileUtils, ATempFileHandleInAMissingFolderIsNull)
{
    EXPECT_EQ(CreateTempFileHandle(GetTempFolder() + QStringLiteral("no/such/folder/x.tmp")), nullptr);
}

TEST(FileUtils, CreateTempFileLeavesOnlyItsReservedStem)
{
    const QDir folder(GetTempFolder());
    // The folder is shared and may already hold files, so the test compares listings. A file added
    // by another process between the two would be counted as well.
    const QStringList before = folder.entryList(QDir::Files);
    {
        // The handle dies with this scope, so the ".dat" file is gone before the second listing
        // and only the ".tmp" reservation is left.
        std::unique_ptr<QFile> file = CreateTempFile(QStringLiteral("Tmp"), QStringLiteral(".dat"));
        ASSERT_NE(file, nullptr);
        EXPECT_EQ(file->write("x"), 1);
    }
    QStringList added = folder.entryList(QDir::Files);
    for (const QString& name : before) {
        added.removeOne(name);
    }
    ASSERT_EQ(added.size(), 1);
    EXPECT_TRUE(added.first().endsWith(QStringLiteral(".tmp")));
    QFile::remove(folder.filePath(added.first()));
}

// ---------------------------------------------------------------------------
// Drives

TEST(FileUtils, DriveTypesFollowTheFileSystem)
{
    struct Case
    {
        QByteArray type;
        QString root;
        TDriveType drive;
    };
    // Network types are remote wherever they are mounted, even below /home. An empty type is
    // unknown at "/", where ext4 is fixed. The vfat and exfat rows use mount points under /media
    // and /run/media only, so they settle nothing for other roots.
    const Case cases[] = {
        {"ext4", QStringLiteral("/"), dtFixed},
        {"xfs", QStringLiteral("/home"), dtFixed},
        {"nfs4", QStringLiteral("/net/share"), dtRemote},
        {"cifs", QStringLiteral("/mnt/office"), dtRemote},
        {"fuse.sshfs", QStringLiteral("/home/u/remote"), dtRemote},
        {"iso9660", QStringLiteral("/media/cdrom"), dtCDROM},
        {"tmpfs", QStringLiteral("/tmp"), dtRamDisk},
        {"vfat", QStringLiteral("/media/usb"), dtRemovable},
        {"exfat", QStringLiteral("/run/media/u/STICK"), dtRemovable},
        {"", QStringLiteral("/"), dtUnknown},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type.toStdString());
        EXPECT_EQ(DriveTypeOfFileSystem(c.type, c.root), c.drive);
    }
}

TEST(FileUtils, ExistenceDependsOnTheDriveType)
{
    // Nothing exists at this path, so a result of true can only come from the drive type, without
    // the disk being asked.
    const QString missing = QStringLiteral("/nowhere/at/all.txt");
    struct Case
    {
        const char* name;
        TDriveType drive;
        // Turns the assumed true into false for remote and RAM drives; a fixed drive is looked up
        // either way.
        bool localOnly;
        bool exists;
    };
    const Case cases[] = {
        {"a network path counts as existing", dtRemote, false, true},
        {"a network path is missing for local only", dtRemote, true, false},
        {"removable drives are not touched", dtRemovable, false, true},
        {"optical drives are not touched", dtCDROM, false, true},
        {"RAM drives are not touched", dtRamDisk, false, true},
        {"RAM drives are not local", dtRamDisk, true, false},
        {"an unknown drive has nothing", dtUnknown, false, false},
        {"a drive without a root has nothing", dtNoRootDir, false, false},
        {"a fixed drive is asked", dtFixed, false, false},
        {"a fixed drive is asked for local only", dtFixed, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FileExistsOnDriveOfType(c.drive, missing, c.localOnly), c.exists);
    }
}

TEST(FileUtils, FilesOnTheLocalDiskAreTested)
{
    const QString name = MakeTempFileName(QStringLiteral("Ex"));
    // A temporary folder on tmpfs counts as a RAM disk, for which the local-only check below would
    // be false. The file is removed first because GTEST_SKIP leaves the function.
    if (DriveTypeOf(name) != dtFixed) {
        QFile::remove(name);
        GTEST_SKIP() << "the build tree is not on a fixed drive";
    }
    EXPECT_TRUE(FileExistsOnDrive(name, true));
    EXPECT_TRUE(FileExistsOnDrive(name, false));
    QFile::remove(name);
    EXPECT_FALSE(FileExistsOnDrive(name, true));
    EXPECT_FALSE(FileExistsOnDrive(name, false));
    EXPECT_FALSE(FileExistsOnDrive(QString(), false));
}

// ---------------------------------------------------------------------------
// Display names

TEST(FileUtils, LongPathsAreShortenedForDisplay)
{
    struct Case
    {
        QString name;
        int maxLength;
        QString shortened;
    };
    // In the first row "C:\Data\Project" (15 characters), the dots (3) and "\Summary.txt" (12)
    // fill the limit of 30 exactly. The limit of 10 acts as 20: "/abc/def" (8), the dots (3) and
    // "/file.txt" (9).
    const Case cases[] = {
        {QStringLiteral("C:\\Data\\Projects\\2009\\Network\\Results\\Summary.txt"), 30,
            QStringLiteral("C:\\Data\\Project...\\Summary.txt")},
        {QStringLiteral("/nonexistent/data/Projects/2009/Network/Results/Summary.txt"), 30,
            QStringLiteral("/nonexistent/da.../Summary.txt")},
        {QStringLiteral("\\\\server\\share\\Projects\\2009\\Network\\Summary.txt"), 30,
            QStringLiteral("\\\\server\\share\\...\\Summary.txt")},
        // The folders are too few to cut: the name loses its middle and its dot.
        {QStringLiteral("C:\\Data\\AVeryLongFileNameForTheNetworkResults.txt"), 30,
            QStringLiteral("C:\\Data\\AVeryLongFileNam...txt")},
        {QStringLiteral("/abc/defghij/klmnopq/file.txt"), 10, QStringLiteral("/abc/def.../file.txt")},
        {QStringLiteral("abcdefghijklmnopqrstuvwxyz.dat"), 20, QStringLiteral("abcdefghijklmn...dat")},
        {QStringLiteral("abcdefghijklmnopqrstuvwxyz"), 20, QStringLiteral("abcdefghijklmnopqrstuvwxyz")},
        {QStringLiteral("/nonexistent/x.txt"), 30, QStringLiteral("/nonexistent/x.txt")},
        {QString(), 30, QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        EXPECT_EQ(ShortenFileName(c.name, c.maxLength), c.shortened);
        // Skips names that cannot be cut to fit: the 26 letters without an extension stay whole
        // although the limit is 20.
        if (!c.name.isEmpty() && c.shortened.size() <= std::max(c.maxLength, 20)) {
            EXPECT_LE(ShortenFileName(c.name, c.maxLength).size(), std::max(c.maxLength, 20));
        }
    }
}

TEST(FileUtils, AnExistingFileIsShownWithItsFullPath)
{
    const QString name = MakeTempFileName(QStringLiteral("Short"));
    if (DriveTypeOf(name) != dtFixed) {
        QFile::remove(name);
        GTEST_SKIP() << "the build tree is not on a fixed drive";
    }
    const QString old = QDir::currentPath();
    // A bare file name is resolved against the current directory, so that has to be the temporary
    // folder. The limit of 1000 rules out any shortening.
    ASSERT_TRUE(QDir::setCurrent(GetTempFolder()));
    EXPECT_EQ(ShortenFileName(QFileInfo(name).fileName(), 1000), name);
    // The current directory belongs to the whole process, so it is restored for the tests that
    // follow.
    QDir::setCurrent(old);
    QFile::remove(name);
}

TEST(FileUtils, FileFiltersAreGroupedByDescription)
{
    struct Case
    {
        QString filter;
        QString grouped;
        QString allMasks;
    };
    // A marker for the mask output: a filter without pairs must leave that argument as it was,
    // while "Text|" must overwrite it with an empty string.
    const QString untouched = QStringLiteral("untouched");
    // Descriptions match regardless of case and the first spelling stays: "PNG images" absorbs
    // "png IMAGES". Masks differing only in case are both kept, and the groups come out sorted,
    // JPEG before PNG.
    const Case cases[] = {
        {QStringLiteral("Bitmaps (*.bmp)|*.bmp|Windows bitmaps|*.dib"),
            QStringLiteral("Windows bitmaps (*.bmp;*.dib)|*.bmp;*.dib"), QStringLiteral("*.bmp;*.dib")},
        {QStringLiteral("PNG images (*.png)|*.png|JPEG images (*.jpg)|*.jpg;*.jpeg|png IMAGES|*.PNG"),
            QStringLiteral("JPEG images (*.jpg;*.jpeg)|*.jpg;*.jpeg|PNG images (*.png;*.PNG)|*.png;*.PNG"),
            QStringLiteral("*.jpg;*.jpeg;*.png;*.PNG")},
        {QStringLiteral("Карты|*.geojson|Все файлы (*.*)|*.*"),
            QStringLiteral("Все файлы (*.*)|*.*|Карты (*.geojson)|*.geojson"), QStringLiteral("*.*;*.geojson")},
        // A description without masks at the end is a pair with empty masks.
        {QStringLiteral("Text|"), QStringLiteral("Text ()|"), QString()},
        {QStringLiteral("No pairs at all"), QStringLiteral("No pairs at all"), untouched},
        {QString(), QString(), untouched},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.filter.toStdString());
        // Starts with a wrong value to prove that this output is assigned in every case, even for
        // an empty filter.
        QString grouped = QStringLiteral("garbage");
        QString allMasks = untouched;
        GroupFileFilter(c.filter, grouped, allMasks);
        EXPECT_EQ(grouped, c.grouped);
        EXPECT_EQ(allMasks, c.allMasks);
    }
}
