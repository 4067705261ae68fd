/*
 * Keeps a short list of file names in the user's registry, newest first. The public edits each
 * hand a small function to change, which loads the list, applies the function and stores the
 * result inside one changeTogether call. Names being entered are made absolute first, so
 * duplicates are looked for among full paths.
 */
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
            // A skipped value closes the gap: with Map1 A, Map2 empty and Map3 B the list is A, B,
            // and the next store deletes Map3.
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
    Registry& registry = Registry::instance();
    for (int i = 0; i < MaxCount; ++i) {
        if (i < names.size()) {
            registry.writeString(RegistryRoot::CurrentUser, registryKey(), valueName(i), names.at(i));
        } else {
            // Without this a shortened list would leave old names behind for load to find.
            registry.deleteValue(RegistryRoot::CurrentUser, registryKey(), valueName(i));
        }
    }
}

void RecentMaps::change(const std::function<void(QStringList& names)>& edit)
{
    try {
        // Read and written under the registry's lock: runs at once each keep their map.
        Registry::instance().changeTogether([&] {
            QStringList names = load();
            edit(names);
            store(names.mid(0, MaxCount));
        });
    } catch (const Exception&) {
        // Another run may keep it; the map itself is not touched.
    }
}

void RecentMaps::add(const QString& fileName)
{
    const QString name = AbsoluteAsOpened(fileName);
    change([&](QStringList& names) {
        names.removeAll(name);
        names.prepend(name);
    });
}

void RecentMaps::remove(const QString& fileName)
{
    // Compared as given, not made absolute: pass the name as load returned it.
    change([&](QStringList& names) { names.removeAll(fileName); });
}

void RecentMaps::replace(const QString& oldName, const QString& newName)
{
    const QString name = AbsoluteAsOpened(newName);
    change([&](QStringList& names) {
        // Removing the new name first keeps it from being listed twice; it can shift oldName, so
        // the index is taken afterwards.
        names.removeAll(name);
        const qsizetype at = names.indexOf(oldName);
        if (at < 0) {
            names.prepend(name);
        } else {
            names.replace(at, name);
        }
    });
}

void RecentMaps::clear()
{
    change([](QStringList& names) { names.clear(); });
}
