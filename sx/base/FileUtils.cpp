/*
 * Finds special folders, makes temporary files, tells the kind of drive a file lies on, and
 * shortens or regroups names for display. Folder lookups ask a process-wide table of overrides
 * before the standard places. A temporary file is built in steps, from a folder through a unique
 * stem to an open file whose name is removed; creation and removal work relative to an open
 * folder, and a file's identity is checked before its name is unlinked. Drive questions climb to
 * the nearest existing folder and judge by its file system type and mount point.
 */
#include "sx/base/FileUtils.h"

#include "platform/core/Exception.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QStandardPaths>
#include <QStorageInfo>
#include <QTemporaryFile>

#include <algorithm>
#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QHash<int, QString>& overrides()
{
    static QHash<int, QString> map;
    return map;
}

QString standardFolder(QStandardPaths::StandardLocation location)
{
    return QStandardPaths::writableLocation(location);
}

// An empty result means that the folder has no place here; GetSpecialFolderPath turns it into an
// exception.
QString ownFolderOf(int folder)
{
    switch (folder) {
    case CSIDL_DESKTOP:
    case CSIDL_DESKTOPDIRECTORY:
        return standardFolder(QStandardPaths::DesktopLocation);
    case CSIDL_PROGRAMS:
        return standardFolder(QStandardPaths::ApplicationsLocation);
    case CSIDL_PERSONAL:
        return standardFolder(QStandardPaths::DocumentsLocation);
    case CSIDL_STARTUP: {
        const QString config = standardFolder(QStandardPaths::GenericConfigLocation);
        // An unknown base must stay empty, or "/autostart" in the root would pass for a valid
        // folder.
        return config.isEmpty() ? QString() : config + QStringLiteral("/autostart");
    }
    case CSIDL_MYMUSIC:
        return standardFolder(QStandardPaths::MusicLocation);
    case CSIDL_MYVIDEO:
        return standardFolder(QStandardPaths::MoviesLocation);
    case CSIDL_FONTS:
        return standardFolder(QStandardPaths::FontsLocation);
    case CSIDL_TEMPLATES: {
        const QString home = standardFolder(QStandardPaths::HomeLocation);
        return home.isEmpty() ? QString() : home + QStringLiteral("/Templates");
    }
    case CSIDL_APPDATA:
        return standardFolder(QStandardPaths::GenericConfigLocation);
    case CSIDL_LOCAL_APPDATA:
        return standardFolder(QStandardPaths::GenericDataLocation);
    case CSIDL_INTERNET_CACHE:
        return standardFolder(QStandardPaths::GenericCacheLocation);
    case CSIDL_COMMON_APPDATA:
        return QStringLiteral("/var/lib");
    case CSIDL_PROGRAM_FILES:
    case CSIDL_PROGRAM_FILES_COMMON:
        return QStringLiteral("/opt");
    case CSIDL_MYPICTURES:
        return standardFolder(QStandardPaths::PicturesLocation);
    case CSIDL_PROFILE:
        return standardFolder(QStandardPaths::HomeLocation);
    case CSIDL_COMMON_DOCUMENTS:
        return QStringLiteral("/srv");
    default:
        return QString();
    }
}

bool isDelimiter(QChar c)
{
    return c == u'/' || c == u'\\';
}

// Position (from 1) of the first delimiter at or after from (from 1); 0 when none.
qsizetype firstDelimiter(const QString& text, qsizetype from)
{
    for (qsizetype i = from - 1; i < text.size(); ++i) {
        if (isDelimiter(text.at(i))) {
            return i + 1;
        }
    }
    return 0;
}

// Counts from 1 like firstDelimiter: "/a/b" gives 3, and 0 means none.
qsizetype lastDelimiter(const QString& text)
{
    for (qsizetype i = text.size() - 1; i >= 0; --i) {
        if (isDelimiter(text.at(i))) {
            return i + 1;
        }
    }
    return 0;
}

QString changeFileExt(const QString& fileName, const QString& extension)
{
    const qsizetype dot = fileName.lastIndexOf(u'.');
    // Back to an index from 0, with -1 for no delimiter. A dot left of the last delimiter belongs
    // to a folder: "/a.b/map" with ".emf" becomes "/a.b/map.emf", while "/t/x1.tmp" becomes
    // "/t/x1.emf".
    const qsizetype delimiter = lastDelimiter(fileName) - 1;
    if (dot > delimiter && dot >= 0) {
        return fileName.left(dot) + extension;
    }
    return fileName + extension;
}

// The file or its nearest existing folder: the file system that would hold it.
QString existingAncestor(const QString& fileName)
{
    QString path = QFileInfo(fileName).absoluteFilePath();
    // For "/d/new/a.txt" with only "/d" there, the climb ends at "/d". At the root the parent
    // equals the path itself, which keeps the loop from running for ever.
    while (!QFileInfo::exists(path)) {
        const QString parent = QFileInfo(path).absolutePath();
        if (parent == path) {
            return QString();
        }
        path = parent;
    }
    return path;
}

} // namespace

// ---------------------------------------------------------------------------
// Special folders

QString GetSpecialFolderPath(int folder, bool addDelimiter)
{
    // An override wins; overrideSpecialFolder stores no empty path, so empty here means that none
    // was set.
    QString path = overrides().value(folder);
    if (path.isEmpty()) {
        path = ownFolderOf(folder);
    }
    if (path.isEmpty()) {
        throw Exception(
            QStringLiteral("Ошибка при получении местоположения специальной папки (CSIDL = %1)").arg(folder));
    }
    if (addDelimiter && !path.endsWith(u'/')) {
        path += u'/';
    }
    return path;
}

void overrideSpecialFolder(int folder, const QString& path)
{
    if (path.isEmpty()) {
        overrides().remove(folder);
    } else {
        overrides().insert(folder, path);
    }
}

// ---------------------------------------------------------------------------
// Temporary files

QString GetTempFolder()
{
    QString path = QDir::tempPath();
    if (path.isEmpty()) {
        // The user's temporary folder that does not exist yet is made below.
        path = QDir::cleanPath(qEnvironmentVariable("TMPDIR"));
    }
    if (path.isEmpty() || path == u".") {
        throw Exception(QStringLiteral("Ошибка получения каталога для хранения временного файла"));
    }
    if (!path.endsWith(u'/')) {
        path += u'/';
    }
    path += QStringLiteral("Brennovik");
    if (!QDir().mkpath(path)) {
        throw Exception(QStringLiteral("Ошибка получения каталога для хранения временного файла"));
    }
    return path + u'/';
}

QString MakeTempFileName(const QString& prefix)
{
    QTemporaryFile file(GetTempFolder() + prefix + QStringLiteral("XXXXXX.tmp"));
    // The empty file stays on disk and keeps its name taken, so the next call gets another one;
    // removing it is left to the caller.
    file.setAutoRemove(false);
    if (!file.open()) {
        throw Exception(QStringLiteral("Ошибка получения имени временного файла"));
    }
    const QString name = file.fileName();
    file.close();
    return name;
}

// Swaps the extension of a fresh ".tmp" name and returns just a name, under which no file was
// found. The extension must not be ".tmp" itself: each name would then exist already and the call
// would throw after 100 attempts.
QString MakeTempFileNameExt(const QString& prefix, const QString& extension)
{
    // The stem is unique among the names the library made, not among files a
    // user left with the new extension: such a name is passed over.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QString name = changeFileExt(MakeTempFileName(prefix), extension);
        if (!QFileInfo::exists(name)) {
            return name;
        }
    }
    throw Exception(QStringLiteral("Ошибка получения имени временного файла"));
}

namespace {

// Creates the name anew in the folder for reading and writing, never through
// a link; -1 with errno when it cannot.
int createExclusive(const TOpenFolder& folder)
{
    return ::openat(folder.fd(), folder.name().constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
}

// Removes the user's own plain file under the name (one name only); anything
// else there stays. True when it was removed.
bool removeUsersOwnFile(const TOpenFolder& folder)
{
    // A link fails to open and a pipe does not stall. The tests below ask the open file, not the
    // name, so they all speak of one and the same file.
    const int fd
        = ::openat(folder.fd(), folder.name().constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    struct stat info
    {
    };
    const bool own = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::geteuid()
        && info.st_nlink == 1 && RemoveOwnFile(folder, fd);
    ::close(fd);
    return own;
}

} // namespace

// O_PATH gives a handle that cannot read the folder but can name it for calls such as openat. On
// failure m_fd is -1 and errno holds the cause; createProblem in FileManager.cpp reads it, so the
// open must stay the last call here.
TOpenFolder::TOpenFolder(const QString& fileName)
{
    const QFileInfo info(fileName);
    m_name = QFile::encodeName(info.fileName());
    m_fd = ::open(QFile::encodeName(info.path()).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
}

TOpenFolder::~TOpenFolder()
{
    if (m_fd >= 0) {
        ::close(m_fd);
    }
}

// Device and inode numbers tell whether the name still leads to the file open as fd. If another
// file has taken the name, that file stays and the result is false. fd is left open for the caller
// to close.
bool RemoveOwnFile(const TOpenFolder& folder, int fd)
{
    struct stat own
    {
    };
    struct stat named
    {
    };
    if (!folder.isOpen() || ::fstat(fd, &own) != 0
        || ::fstatat(folder.fd(), folder.name().constData(), &named, AT_SYMLINK_NOFOLLOW) != 0
        || named.st_dev != own.st_dev || named.st_ino != own.st_ino) {
        return false;
    }
    return ::unlinkat(folder.fd(), folder.name().constData(), 0) == 0;
}

std::unique_ptr<QFile> CreateTempFileHandle(const QString& fileName)
{
    const TOpenFolder folder(fileName);
    if (!folder.isOpen()) {
        return nullptr;
    }
    int fd = createExclusive(folder);
    // There is one retry, after a leftover of this user is removed; anything else under the name,
    // or a second failure, ends in null.
    if (fd < 0 && errno == EEXIST && removeUsersOwnFile(folder)) {
        fd = createExclusive(folder);
    }
    if (fd < 0) {
        return nullptr;
    }
    // Without a name nobody else can open it, and it goes with its last handle.
    RemoveOwnFile(folder, fd);
    auto file = std::make_unique<QFile>();
    // From here the QFile owns the descriptor and closes it. Opened by descriptor it has an empty
    // fileName(), so the file cannot be reopened through it by name.
    if (!file->open(fd, QIODevice::ReadWrite, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return nullptr;
    }
    return file;
}

// Failure comes in two forms: an exception when no folder or name can be had, null when the file
// cannot be made under the name.
std::unique_ptr<QFile> CreateTempFile(const QString& prefix, const QString& extension)
{
    return CreateTempFileHandle(MakeTempFileNameExt(prefix, extension));
}

// ---------------------------------------------------------------------------
// Drives

TDriveType DriveTypeOfFileSystem(const QByteArray& fileSystemType, const QString& rootPath)
{
    QByteArray type = fileSystemType.toLower();
    if (type.isEmpty()) {
        return dtUnknown;
    }
    // "fuse.sshfs" becomes "sshfs" and is found in the remote list; "fuseblk" lacks the prefix and
    // goes on to the mount point test.
    if (type.startsWith("fuse.")) {
        type = type.mid(5);
    }
    static const QByteArray remote[] = {"nfs", "nfs4", "cifs", "smb3", "smbfs", "sshfs", "9p", "afs", "ceph",
        "glusterfs", "davfs", "davfs2", "lustre", "gpfs", "gvfsd-fuse", "rclone", "ncpfs"};
    static const QByteArray optical[] = {"iso9660", "udf"};
    static const QByteArray ram[] = {"tmpfs", "ramfs"};
    const auto isOneOf
        = [&type](const auto& list) { return std::find(std::begin(list), std::end(list), type) != std::end(list); };
    // The type is judged before the mount point, so an "iso9660" disc under "/media/" is dtCDROM
    // and a "cifs" share there is dtRemote; the path decides only for types in none of the lists.
    if (isOneOf(remote)) {
        return dtRemote;
    }
    if (isOneOf(optical)) {
        return dtCDROM;
    }
    if (isOneOf(ram)) {
        return dtRamDisk;
    }
    if (rootPath.startsWith(QStringLiteral("/media/")) || rootPath.startsWith(QStringLiteral("/run/media/"))) {
        return dtRemovable;
    }
    return dtFixed;
}

TDriveType DriveTypeOf(const QString& fileName)
{
    if (fileName.isEmpty()) {
        return dtNoRootDir;
    }
    const QString existing = existingAncestor(fileName);
    if (existing.isEmpty()) {
        return dtNoRootDir;
    }
    const QStorageInfo storage(existing);
    if (!storage.isValid()) {
        return dtNoRootDir;
    }
    return DriveTypeOfFileSystem(storage.fileSystemType(), storage.rootPath());
}

bool FileExistsOnDriveOfType(TDriveType type, const QString& fileName, bool localOnly)
{
    // Only a fixed disk passes here; a RAM disk gives false, though IsLocalFixedPath counts it as
    // local.
    if (localOnly) {
        return type == dtFixed && QFileInfo::exists(fileName);
    }
    switch (type) {
    case dtUnknown:
    case dtNoRootDir:
        return false;
    case dtFixed:
        return QFileInfo::exists(fileName);
    // Remote, removable, optical and RAM drives count as having the file, without a look at it.
    default:
        return true;
    }
}

bool FileExistsOnDrive(const QString& fileName, bool localOnly)
{
    return FileExistsOnDriveOfType(DriveTypeOf(fileName), fileName, localOnly);
}

// ---------------------------------------------------------------------------
// Display names and filters

QString ShortenFileName(const QString& fileName, int maxLength)
{
    if (fileName.isEmpty()) {
        return QString();
    }
    // Two steps follow: the middle folders give way to "...", then, if that is not enough, the
    // text before the extension does. The result can still exceed the limit, for instance when it
    // has no dot or a very long extension.
    maxLength = std::max(maxLength, 20);
    QString result = fileName;
    if (FileExistsOnDrive(fileName, true)) {
        result = QFileInfo(fileName).absoluteFilePath();
    }

    if (result.size() > maxLength) {
        // Positions count from 1. A leading delimiter (a root or a network
        // name) keeps the first folder after it.
        qsizetype p = firstDelimiter(result, 1);
        if (p == 1) {
            p = firstDelimiter(result, 2);
            p = p == 0 ? 1 : p;
        }
        qsizetype q = lastDelimiter(result);
        if (q == 0) {
            q = p;
        }
        if (q - p > 5) {
            // The 4 pays for the three dots and the delimiter in front of the file name. For
            // "/home/user/projects/map.ggd" (27 characters) and a limit of 20, p is 6 and q is 20,
            // so keep is 20 + 20 - 27 - 4 = 9 and "/home/use.../map.ggd" has exactly 20.
            const qsizetype keep = std::max<qsizetype>(p, maxLength + q - result.size() - 4);
            result = result.left(keep) + QStringLiteral("...") + result.mid(q - 1);
        }
    }
    if (result.size() > maxLength && result.contains(u'.')) {
        const qsizetype d = result.lastIndexOf(u'.') + 1;
        // The dot itself is cut as well. "abcdefghijklmnopqrstuvwxyz.txt" (30 characters, limit
        // 20) has d = 27 and keep = 20 + 27 - 30 - 3 = 14, giving "abcdefghijklmn...txt".
        const qsizetype keep = std::max<qsizetype>(0, maxLength + d - result.size() - 3);
        result = result.left(keep) + QStringLiteral("...") + result.mid(d);
    }
    return result;
}

// Reads descriptions and masks in turn, merges equal descriptions and sorts them. "Bitmaps
// (*.bmp)|*.bmp|PNG|*.png|windows bitmaps|*.dib" gives "PNG (*.png)|*.png|Windows bitmaps
// (*.bmp;*.dib)|*.bmp;*.dib" and the masks "*.png;*.bmp;*.dib".
void GroupFileFilter(const QString& filter, QString& grouped, QString& allMasks)
{
    struct Group
    {
        QString description;
        QString masks;
    };
    QList<Group> groups;

    // Without any "|" the filter goes back as it came and allMasks is not written; PictureMasks
    // relies on that by passing an empty string.
    grouped = filter;
    QString text = filter;
    // Each round takes one pair; a last description with no "|" after it is dropped.
    while (text.contains(u'|')) {
        const qsizetype bar = text.indexOf(u'|');
        QString description = text.left(bar);
        text = text.mid(bar + 1);
        const qsizetype next = text.indexOf(u'|');
        QString masks;
        if (next < 0) {
            masks = text;
            text.clear();
        } else {
            masks = text.left(next);
            text = text.mid(next + 1);
        }
        const qsizetype bracket = description.indexOf(u'(');
        // The bracketed masks are cut off because the merged ones are written anew below;
        // otherwise "PNG (*.png)" and "PNG" would form two groups.
        if (bracket >= 0) {
            description = description.left(bracket).trimmed();
        }
        if (description == u"Bitmaps") {
            description = QStringLiteral("Windows bitmaps");
        }
        const auto same = std::find_if(groups.begin(), groups.end(), [&description](const Group& group) {
            return group.description.compare(description, Qt::CaseInsensitive) == 0;
        });
        if (same != groups.end()) {
            // The first spelling of the description stays, and a mask that occurs twice is kept
            // twice.
            same->masks += u';' + masks;
        } else {
            groups.append(Group {description, masks});
        }
    }
    if (groups.isEmpty()) {
        return;
    }
    std::stable_sort(groups.begin(), groups.end(),
        [](const Group& a, const Group& b) { return a.description.compare(b.description, Qt::CaseInsensitive) < 0; });
    QStringList entries;
    QStringList masks;
    for (const Group& group : groups) {
        entries.append(group.description + QStringLiteral(" (") + group.masks + QStringLiteral(")|") + group.masks);
        masks.append(group.masks);
    }
    grouped = entries.join(u'|');
    allMasks = masks.join(u';');
}
