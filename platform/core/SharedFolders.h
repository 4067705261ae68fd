#pragma once

// Folders other users may write in, kept apart by the sticky bit (/tmp,
// /var/tmp, /dev/shm). There another user may leave a link under the name an
// output is about to take, or a file of their own, and have the output
// written where they chose or made theirs. The system refuses both to a
// plain open where fs.protected_symlinks and fs.protected_regular are on;
// the writers here resolve links themselves, so they hold the same rules
// whatever this machine's settings are:
//   a link       is not followed when the folder it stands in is sticky and
//                writable by all, and it belongs neither to the user who runs
//                the program nor to the folder's owner;
//   a file       (anything but a folder) is neither opened to write nor
//                replaced when its folder is sticky and writable by its group
//                or by all, and it belongs neither to that user nor to the
//                folder's owner.
// Everywhere else links are followed as the system follows them.

#include <QByteArray>
#include <QString>

#include <sys/stat.h>

// As many links as the system follows in one path.
constexpr int MaxLinkChain = 40;

// Why the link of status link, named linkName, standing in the folder of
// status folder, is not followed; empty where it may be.
QString ForeignLinkRefusal(const struct stat& folder, const struct stat& link, const QByteArray& linkName);

// Why the existing file of status file, named fileName, in the folder of
// status folder, is neither opened to write nor replaced; empty where it
// may be.
QString ForeignFileRefusal(const struct stat& folder, const struct stat& file, const QByteArray& fileName);

// The name of the folder open as fd (an O_PATH descriptor will do) as the
// system gives it; where /proc cannot tell, the real name of text, the way
// the folder was reached.
QByteArray FolderNameOf(int fd, const QByteArray& text);

// Opens (O_PATH) the folder folderText names, taken from the folder open as
// at (AT_FDCWD: the working folder): a part at a time, ".." as the system
// takes it (up from where a link led), each link read from the folder it
// stands in and followed unless ForeignLinkRefusal refuses it; a link of
// /proc is the system's to follow. links counts the links followed, shared
// with the caller's own chain; past maxLinks the walk ends with ELOOP. The
// descriptor, or -1 with errno set; a refused link sets refusal and EACCES.
int OpenFolderAsSystem(int at, const QByteArray& folderText, int& links, int maxLinks, QString& refusal);
