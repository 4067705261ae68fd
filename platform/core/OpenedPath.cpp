/*
 * Turns file names into absolute ones without letting a link change which file they mean, and
 * compares two names by the file that writing them would reach. Cleaning a name's text is checked
 * against the real folders whenever it has a ".." step. The comparison asks the system about
 * existing files first and falls back to building names, following links by hand through the same
 * functions.
 */
#include "platform/core/OpenedPath.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// The folder of an absolute name as the system finds it, or nothing where it
// cannot be found.
QByteArray realFolder(const QString& fileName)
{
    // The slash is kept, so "/f" gives "/" rather than an empty name.
    const QString folder = fileName.left(fileName.lastIndexOf(QLatin1Char('/')) + 1);
    char resolved[PATH_MAX];
    return ::realpath(QFile::encodeName(folder).constData(), resolved) ? QByteArray(resolved) : QByteArray();
}

bool hasParentStep(const QString& fileName)
{
    for (const QStringView part : QStringView(fileName).split(QLatin1Char('/'))) {
        if (part == QLatin1String("..")) {
            return true;
        }
    }
    return false;
}

// The most links a name is followed along, as the system follows them.
constexpr int MaxLinksFollowed = 40;

// The name writing fileName would make where no file is under it yet.
QString nameWritten(QString fileName)
{
    for (int links = 0; links < MaxLinksFollowed; ++links) {
        char text[PATH_MAX];
        const ssize_t size = ::readlink(QFile::encodeName(fileName).constData(), text, sizeof text);
        // The usual end of the chain: the name is no link or has no entry. A full buffer may hold
        // a cut text, so that is not followed either.
        if (size < 0 || size == ssize_t(sizeof text)) {
            break;
        }
        fileName = AbsoluteBeside(fileName, QFile::decodeName(QByteArray(text, size)));
    }
    const QString absolute = AbsoluteAsOpened(fileName);
    const QByteArray folder = realFolder(absolute);
    if (folder.isEmpty()) {
        return absolute;
    }
    const QString name = absolute.mid(absolute.lastIndexOf(u'/') + 1);
    const QString real = QFile::decodeName(folder);
    return real.endsWith(u'/') ? QString(real + name) : QString(real + u'/' + name);
}

} // namespace

bool NamesOneFile(const QString& a, const QString& b)
{
    struct stat first
    {
    };
    struct stat second
    {
    };
    const int firstError = ::stat(QFile::encodeName(a).constData(), &first) == 0 ? 0 : errno;
    const int secondError = ::stat(QFile::encodeName(b).constData(), &second) == 0 ? 0 : errno;
    if (firstError == 0 && secondError == 0) {
        return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
    }
    // Other errors, such as a folder that may not be searched, prove nothing about existence and
    // go on to the names.
    if ((firstError == 0 && secondError == ENOENT) || (firstError == ENOENT && secondError == 0)) {
        return false;
    }
    return nameWritten(a) == nameWritten(b);
}

QString AbsoluteAsOpened(const QString& fileName)
{
    const QString given = QDir::current().absoluteFilePath(fileName);
    const QString cleaned = QDir::cleanPath(given);
    if (!hasParentStep(given)) {
        return cleaned;
    }
    // With /a/link leading to /x/y, "/a/link/../f" lies in /x but cleans to "/a/f", so the given
    // name is kept.
    const QByteArray real = realFolder(given);
    return !real.isEmpty() && real == realFolder(cleaned) ? cleaned : given;
}

QString FolderAsOpened(const QString& fileName)
{
    const QString file = AbsoluteAsOpened(fileName);
    // For "/f" the last slash is at 0, and at least one character is kept to leave "/".
    return file.left(std::max<qsizetype>(file.lastIndexOf(QLatin1Char('/')), 1));
}

QString AbsoluteBeside(const QString& fileName, const QString& name)
{
    if (QDir::isAbsolutePath(name)) {
        return AbsoluteAsOpened(name);
    }
    const QString file = QDir::current().absoluteFilePath(fileName);
    return AbsoluteAsOpened(file.left(file.lastIndexOf(QLatin1Char('/')) + 1) + name);
}
