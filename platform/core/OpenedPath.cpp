#include "platform/core/OpenedPath.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <climits>
#include <cstdlib>

namespace {

// The folder of an absolute name as the system finds it, or nothing where it
// cannot be found.
QByteArray realFolder(const QString& fileName)
{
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

} // namespace

QString AbsoluteAsOpened(const QString& fileName)
{
    const QString given = QDir::current().absoluteFilePath(fileName);
    const QString cleaned = QDir::cleanPath(given);
    if (!hasParentStep(given)) {
        return cleaned;
    }
    const QByteArray real = realFolder(given);
    return !real.isEmpty() && real == realFolder(cleaned) ? cleaned : given;
}

QString FolderAsOpened(const QString& fileName)
{
    const QString file = AbsoluteAsOpened(fileName);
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
