#include "host/app/RecentMaps.h"

#include "platform/core/OpenedPath.h"
#include "platform/registry/Registry.h"

namespace {

QString valueName(int position)
{
    return QStringLiteral("Map%1").arg(position + 1);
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
    const QString name = AbsoluteAsOpened(fileName);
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
    const QString name = AbsoluteAsOpened(newName);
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
