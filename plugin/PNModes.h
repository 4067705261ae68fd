#pragma once

// The plug-in's user interface inside the host: the map modes whose clicks
// reach the adapter, the toolbar and menu "Torrevane", and the actions behind
// their buttons and items.

#include "host/api/_GisObjs_TLB.h"

#include <QString>

#include <cstdint>

class TFlowGisAdapter;

inline constexpr char16_t ActionCategory[] = u"Torrevane";
inline constexpr char16_t UseMapActionName[] = u"Brennovik_Torrevane_UseMap";
inline constexpr char16_t SetupActionName[] = u"Brennovik_Torrevane_Setup";
inline constexpr char16_t DictionariesActionName[] = u"Brennovik_Torrevane_Dictionaries";
inline constexpr char16_t SetupCaption[] = u"Настройка Torrevane...";
inline constexpr std::int32_t SetupImageIndex = 2752;

// Installs the modes, toolbar, menu and actions on the map of the project
// item when its store says "UseTorrevane"; otherwise only drops the plug-in's
// old modes. Never raises: a failure part-way is swallowed and leaves what was
// made so far, with the host's updates closed.
void SetupMapModes(TFlowGisAdapter& adapter, IUnknown* projectItem);
// Ends the subscriptions of the toolbar's actions; the modes, buttons and menu
// items stay until the next SetupMapModes. Never raises.
void RemoveMapModes(TFlowGisAdapter& adapter, IUnknown* projectItem);
// The action of the map by name; made (and heard by the adapter, its cookie
// kept in the active map's store under the name followed by "Cookie") when
// missing. Published either way.
ComPtr<IAction> AddAction(TFlowGisAdapter& adapter, IProjectMap* item, const QString& name, const QString& caption,
    const QString& hint, std::int32_t imageIndex);
// What the host's execution of one of the plug-in's actions does.
void ExecuteAction(TFlowGisAdapter& adapter, IAction* action);
