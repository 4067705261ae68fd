#include "host/app/RecentMaps.h"

#include "platform/registry/Registry.h"

#include <QDir>
#include <QFile>

#include <climits>
#include <cstdlib>

namespace {

QString valueName(int position)
{
    return QStringLiteral("Map%1").arg(position + 1);
}

QString realFolder(const QString& fileName)
{
    const QString folder = fileName.left(fileName.lastIndexOf(QLatin1Char('/')) + 1);
    char resolved[PATH_MAX];
    return ::realpath(QFile::encodeName(folder).constData(), resolved) ? QFile::decodeName(resolved) : QString();
}

// The name the list keeps opens the file the user opened: ".." after a folder
// reached through a link leads where the link leads, so it is taken away by
// its text only where the system takes both names to the same folder.
QString absolute(const QString& fileName)
{
    const QString given = QDir::current().absoluteFilePath(fileName);
    const QString cleaned = QDir::cleanPath(given);
    if (!given.split(QLatin1Char('/')).contains(QLatin1String(".."))) {
        return cleaned;
    }
    const QString real = realFolder(given);
    return !real.isEmpty() && real == realFolder(cleaned) ? cleaned : given;
}

} // namespace

QString RecentMaps::registryKey()
{
    return QStringLiteral("Software\\Brennovik\\Geldarro\\5\\RecentMaps");
}

QStringList RecentMaps::load()
{
    QStringList names;
    try {
        const Registry& registry = Registry::instance();
        // Only the values the list can hold are read, whatever else the key carries.
        for (int i = 0; i < MaxCount; ++i) {
            const QString name = registry.readString(RegistryRoot::CurrentUser, registryKey(), valueName(i));
            if (!name.isEmpty() && !names.contains(name)) {
                names.append(name);
            }
        }
    } catch (const Exception&) {
        return {};
    }
    return names;
}

void RecentMaps::store(const QStringList& names)
{
    try {
        Registry& registry = Registry::instance();
        for (int i = 0; i < MaxCount; ++i) {
            if (i < names.size()) {
                registry.writeString(RegistryRoot::CurrentUser, registryKey(), valueName(i), names.at(i));
            } else {
                registry.deleteValue(RegistryRoot::CurrentUser, registryKey(), valueName(i));
            }
        }
    } catch (const Exception&) {
        // Another run may keep it; the map itself is not touched.
    }
}

void RecentMaps::add(const QString& fileName)
{
    QStringList names = load();
    const QString name = absolute(fileName);
    names.removeAll(name);
    names.prepend(name);
    store(names.mid(0, MaxCount));
}

void RecentMaps::remove(const QString& fileName)
{
    QStringList names = load();
    names.removeAll(fileName);
    store(names);
}

void RecentMaps::replace(const QString& oldName, const QString& newName)
{
    QStringList names = load();
    const QString name = absolute(newName);
    names.removeAll(name);
    const qsizetype at = names.indexOf(oldName);
    if (at < 0) {
        names.prepend(name);
    } else {
        names.replace(at, name);
    }
    store(names.mid(0, MaxCount));
}

void RecentMaps::clear()
{
    store({});
}
