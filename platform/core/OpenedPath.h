#pragma once

#include <QString>

// The absolute name of the file that opening fileName opens, as near its text
// as that allows. "." and doubled "/" go; ".." goes by its text only where the
// system takes both names to the same folder: after a folder reached through
// a link, ".." leads up from where the link leads, so there it stays, as it
// does where the folder cannot be found. Names kept, compared or joined to
// other names go through it, so that none of them comes to mean another file.
QString AbsoluteAsOpened(const QString& fileName);

// The folder of the file that opening fileName opens, by the same rule,
// without a "/" at its end ("/" for a file of the root).
QString FolderAsOpened(const QString& fileName);

// The name that a relative name given beside the file fileName opens, by the
// same rule; an absolute name comes back as AbsoluteAsOpened gives it.
QString AbsoluteBeside(const QString& fileName, const QString& name);

// Whether writing a and writing b would write one file: the same file (its
// device and inode, links followed) where both name one that exists, else
// the same name as the system would make it (its folder found as the system
// finds it, a link at the end followed along its chain, each link's text read
// from the link's folder). A name of an existing file and one of none are
// two files.
bool NamesOneFile(const QString& a, const QString& b);
