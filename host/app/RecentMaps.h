#pragma once

// The maps opened last, most recent first, kept for the user in the
// registry under HostRegistryKey + "\RecentMaps" as the string values
// "Map1" to "Map8". A name read back is taken as a full file name; empty
// values, duplicates and anything past the eighth are dropped. Every change
// reads the list and writes it back as one change of the registry, so that
// runs of the program at once each keep the maps they opened.

#include <QString>
#include <QStringList>

#include <functional>

class RecentMaps
{
public:
    static constexpr int MaxCount = 8;

    // The key below HKEY_CURRENT_USER.
    static QString registryKey();

    // The list as kept; a registry that cannot be read gives an empty list.
    static QStringList load();
    // Puts fileName (made absolute) first; an older entry of it goes.
    // Failures to write are swallowed: the list is a convenience.
    static void add(const QString& fileName);
    // Takes fileName out of the list.
    static void remove(const QString& fileName);
    // Puts newName where oldName was (a map found elsewhere keeps its place).
    static void replace(const QString& oldName, const QString& newName);
    static void clear();

private:
    // Runs edit on the list as the registry holds it now and keeps the result.
    static void change(const std::function<void(QStringList& names)>& edit);
    static void store(const QStringList& names);
};
