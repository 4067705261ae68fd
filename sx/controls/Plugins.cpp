/*
 * Keeps the plug-in records in a list and finds them by name, ignoring case by the rules of the
 * default locale. One manager is made on demand and shared through a static pointer.
 */
#include "sx/controls/Plugins.h"

#include <QLocale>

namespace {
TPluginManager* g_manager = nullptr;
}

TPluginManager::TPluginManager() = default;

// Clearing the pointer lets PluginManager build a new manager after FreePluginManager; destroying
// a separately made one leaves the shared one alone.
TPluginManager::~TPluginManager()
{
    if (g_manager == this) {
        g_manager = nullptr;
    }
}

// Duplicate names are accepted. The reference stays valid while the list grows, because each
// record has its own heap allocation.
TPluginRecord& TPluginManager::AddPlugin(const QString& name, bool loaded)
{
    auto record = std::make_shared<TPluginRecord>();
    record->Name = name;
    record->Loaded = loaded;
    m_plugins.append(record);
    return *record;
}

bool TPluginManager::RemovePlugin(const QString& name)
{
    const QLocale locale;
    const QString wanted = locale.toUpper(name);
    return m_plugins.removeIf([&](const auto& record) { return locale.toUpper(record->Name) == wanted; }) > 0;
}

TPluginRecord* TPluginManager::FindPlugin(const QString& name) const
{
    const QLocale locale;
    const QString wanted = locale.toUpper(name);
    for (const auto& record : m_plugins) {
        if (locale.toUpper(record->Name) == wanted) {
            return record.get();
        }
    }
    return nullptr;
}

bool TPluginManager::IsPluginLoaded(const QString& name) const
{
    if (name.isEmpty()) {
        return true;
    }
    const TPluginRecord* record = FindPlugin(name);
    return record && record->Loaded;
}

TPluginManager& PluginManager()
{
    if (!g_manager) {
        g_manager = new TPluginManager;
    }
    return *g_manager;
}

void FreePluginManager()
{
    delete g_manager;
}
