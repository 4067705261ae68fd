#pragma once

// The process-wide plug-in manager: whether a named plug-in of the host is
// loaded. A user toolbar that belongs to a plug-in is enabled only while the
// plug-in is loaded; a toolbar without a plug-in name always is.

#include <QList>
#include <QString>

#include <memory>

#include <functional>

struct TPluginRecord
{
    QString Name;
    bool Loaded = false;
    // What the host learnt of the plug-in, for the manager's window.
    QString Description;
    QString LegalNotice;
    QString FileName;
    // Shows the plug-in's own about window; empty when the plug-in has none.
    std::function<void()> About;
};

class TPluginManager
{
public:
    TPluginManager();
    ~TPluginManager();
    TPluginManager(const TPluginManager&) = delete;
    TPluginManager& operator=(const TPluginManager&) = delete;

    int Count() const { return int(m_plugins.size()); }
    TPluginRecord& Plugins(int index) { return *m_plugins.at(index); }

    // The record is owned by the manager; the application registers its plug-ins here.
    TPluginRecord& AddPlugin(const QString& name, bool loaded);
    // Frees the records of that name (compared as FindPlugin does); false when there was none.
    bool RemovePlugin(const QString& name);
    // The first record whose name equals name, both upper-cased; null when none.
    TPluginRecord* FindPlugin(const QString& name) const;
    // True for an empty name, else when a record is found and loaded.
    bool IsPluginLoaded(const QString& name) const;

private:
    QList<std::shared_ptr<TPluginRecord>> m_plugins;
};

// The manager, created on the first call.
TPluginManager& PluginManager();
// Frees the manager (module unload, tests); the next call of PluginManager makes a new one.
void FreePluginManager();
