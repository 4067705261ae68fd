#pragma once

// File-system services of the library: the paths of the system's special
// folders, a private folder "Brennovik" for temporary files with unique names
// and self-deleting temporary files, a drive-aware existence test, the
// shortening of long paths for display and the regrouping of the filter text
// of file dialogs.
//
// Special folders are named by the shell's folder numbers (CSIDL_*); each
// stands for the folder of the desktop that plays its part here.

#include <QFile>
#include <QString>

#include <memory>

// The special folders the library asks for, by their shell numbers.
enum TSpecialFolder : int {
    CSIDL_DESKTOP = 0x0000,
    CSIDL_PROGRAMS = 0x0002,
    CSIDL_PERSONAL = 0x0005,
    CSIDL_STARTUP = 0x0007,
    CSIDL_MYMUSIC = 0x000d,
    CSIDL_MYVIDEO = 0x000e,
    CSIDL_DESKTOPDIRECTORY = 0x0010,
    CSIDL_FONTS = 0x0014,
    CSIDL_TEMPLATES = 0x0015,
    CSIDL_APPDATA = 0x001a,
    CSIDL_LOCAL_APPDATA = 0x001c,
    CSIDL_INTERNET_CACHE = 0x0020,
    CSIDL_COMMON_APPDATA = 0x0023,
    CSIDL_PROGRAM_FILES = 0x0026,
    CSIDL_MYPICTURES = 0x0027,
    CSIDL_PROFILE = 0x0028,
    CSIDL_PROGRAM_FILES_COMMON = 0x002b,
    CSIDL_COMMON_DOCUMENTS = 0x002e,
};

// The path of a special folder, with a trailing "/" when addDelimiter is set;
// the folder is not created. An unknown folder number raises Exception
// "Ошибка при получении местоположения специальной папки (CSIDL = %d)".
// Machine-wide program folders are "/opt"; the user's folders follow the
// desktop's standard locations.
QString GetSpecialFolderPath(int folder, bool addDelimiter);

// Puts a special folder elsewhere for the rest of the process (tests, and
// installations that keep their program folders apart); an empty path gives
// the folder back its own place.
void overrideSpecialFolder(int folder, const QString& path);

// The library's temporary folder "Brennovik" under the user's temporary
// folder, with a trailing "/"; created with its parents when missing.
// Raises Exception "Ошибка получения каталога для хранения временного файла".
QString GetTempFolder();

// A new unique file name with the prefix in the temporary folder; the empty
// file is created, so the name stays taken. Raises Exception "Ошибка
// получения имени временного файла".
QString MakeTempFileName(const QString& prefix);

// MakeTempFileName with the extension (".xlsx", with its point) in place of
// the name's own; the empty file under the first name stays, keeping the
// stem taken, and the returned name is one that no file has.
QString MakeTempFileNameExt(const QString& prefix, const QString& extension);

// Creates the file for reading and writing, shared with nobody and deleted
// when the returned file is closed or destroyed: its name leaves the folder at
// once. A file of the user's own under that name is replaced; a link, a
// folder or another user's file there is left as it stands, and the answer
// is null, as on any failure.
std::unique_ptr<QFile> CreateTempFileHandle(const QString& fileName);
// A new temporary file named by MakeTempFileNameExt.
std::unique_ptr<QFile> CreateTempFile(const QString& prefix, const QString& extension);

// The folder of a name, held open, and the name's last part: what is made,
// looked at or removed there stays in that very folder even when a folder
// on its path is renamed or swapped for a link meanwhile.
class TOpenFolder
{
public:
    // Not open when the folder cannot be opened (errno tells why).
    explicit TOpenFolder(const QString& fileName);
    ~TOpenFolder();
    TOpenFolder(const TOpenFolder&) = delete;
    TOpenFolder& operator=(const TOpenFolder&) = delete;

    bool isOpen() const { return m_fd >= 0; }
    int fd() const { return m_fd; }
    const QByteArray& name() const { return m_name; }

private:
    int m_fd = -1;
    QByteArray m_name;
};

// Removes the name from the folder only while it names the very file open on
// fd (its device and inode): a link or another file put there since is left.
// True when it was removed.
bool RemoveOwnFile(const TOpenFolder& folder, int fd);

// What kind of drive a file lies on.
enum TDriveType { dtUnknown, dtNoRootDir, dtRemovable, dtFixed, dtRemote, dtCDROM, dtRamDisk };

// The drive type of a mounted file system, from its type ("ext4", "nfs4",
// "tmpfs") and its mount point.
TDriveType DriveTypeOfFileSystem(const QByteArray& fileSystemType, const QString& rootPath);
// The drive type of the file system that holds the file, or would hold it.
TDriveType DriveTypeOf(const QString& fileName);

// With localOnly, true only for a fixed drive on which the file exists.
// Without it: false for an unknown drive or one without a root, an existence
// test on fixed drives, and true without any access for every other drive
// (removable, network, optical, RAM), which may be slow or absent.
bool FileExistsOnDrive(const QString& fileName, bool localOnly);
bool FileExistsOnDriveOfType(TDriveType type, const QString& fileName, bool localOnly);

// A path shortened for display to at most maxLength characters (at least
// 20): "..." in place of the middle folders first, then inside the name.
// Both "/" and "\" separate folders.
QString ShortenFileName(const QString& fileName, int maxLength);

// Regroups a dialog filter of description and mask pairs ("Bitmaps
// (*.bmp)|*.bmp|...") by description: the text before "(" of each
// description, "Bitmaps" read as "Windows bitmaps", masks of equal
// descriptions joined by ";", descriptions sorted without regard to case;
// allMasks receives all masks joined by ";". A filter without a pair leaves
// grouped equal to it and allMasks untouched.
void GroupFileFilter(const QString& filter, QString& grouped, QString& allMasks);
