/*
 * Rebuilds the plug-in's map modes, toolbar, menu and actions on a project item's map, and runs
 * the actions when the host fires them. SetupMapModes first replaces the modes, then fills the
 * toolbar and menu if the item's store has the use flag set; each toolbar entry passes through
 * AddAction, which finds or creates the action and subscribes the adapter to it. RemoveMapModes
 * ends just those subscriptions, and a later setup restores them. Two constant tables drive the
 * work, and both entry points log failures instead of raising them.
 */
#include "plugin/PNModes.h"

#include "host/api/HostCalls.h"
#include "plugin/PNGisAdapter.h"
#include "plugin/PNLog.h"
#include "plugin/PNUseMap.h"

#include <QScopeGuard>

namespace {

QString modeText(const char16_t* value)
{
    // No length is passed, so the text must end in a zero character, as the literals used here do.
    // The result is a copy.
    return QString::fromUtf16(value);
}

// The modes in the order they are made; a token of the list makes the rows
// that carry it.
struct ModeRow
{
    // Compared with the parts of ModeList for exact equality, so a changed spelling must be
    // changed in both places or the row yields no mode.
    const char16_t* token;
    const char16_t* caption;
    const char16_t* hint;
    const char16_t* identifier;
    std::int32_t shortcutKey;
    std::int32_t imageIndex;
    std::int32_t cursorId;
};

// Four tokens give five modes, because two rows carry "Выделение графа". The closing semicolon
// leaves an empty part, which the split drops.
constexpr char16_t ModeList[] = u"Ввод данных;Отрыть/закрыть;Выделение графа;Расчёт;";

constexpr ModeRow ModeRows[] = {
    {u"Ввод данных", u"Ввод данных", u"Ввод данных", u"Tvane_Data", 87, 409, 123},
    {u"Отрыть/закрыть", u"Отрыть/закрыть", u"Открыть/закрыть арматуру", u"Tvane_Commutation", 75, 676, 121},
    {u"Выделение графа", u"Выделение части сети", u"Выделение связанной части сети", u"Tvane_FlashConnected", 70, 1289,
        132},
    {u"Выделение графа", u"Проверка связности без учёта арматуры", u"Проверка связности без учёта арматуры",
        u"Tvane_FlashConnected.NoCommutator", 0, 1315, 132},
    {u"Расчёт", u"Расчёт", u"Гидравлический расчёт сети", u"Tvane_Calculate", 0, 264, 166},
};

// The actions of the toolbar with their buttons and menu items.
struct ToolbarAction
{
    const char16_t* name;
    const char16_t* caption;
    std::int32_t imageIndex;
    std::int32_t buttonPosition;
    std::int32_t buttonStyle;
    // The key under which the item is fetched from the menu; it differs from the action's name, to
    // which the item is then bound.
    const char16_t* menuItem;
};

constexpr ToolbarAction ToolbarActions[] = {
    {DictionariesActionName, u"Справочники...", 473, 6, 0, u"FlowDictionaries"},
    {SetupActionName, SetupCaption, SetupImageIndex, 20, 0, u"SetupTorrevane"},
};

constexpr char16_t ToolbarName[] = u"Torrevane";
constexpr char16_t MenuName[] = u"MenuTorrevane";

// Never returns null: an object without the interface, or a null result of the query, raises
// E_NOINTERFACE, so callers use the item unchecked.
ComPtr<IProjectMap> projectMapOf(IUnknown* projectItem)
{
    ComPtr<IProjectMap> item = queryInterface<IProjectMap>(projectItem);
    if (!item) {
        OleCheck(E_NOINTERFACE);
    }
    return item;
}

// A missing value and one that cannot be converted to a boolean both count as false. A failing
// host call still raises, so a broken store is not taken for a cleared flag.
bool storedModeFlag(INamedValues* values, const char16_t* name)
{
    if (!hostCall(values, &INamedValues::Exists, modeText(name))) {
        return false;
    }
    OleVariant flag;
    return SUCCEEDED(hostCall(values, &INamedValues::Get, modeText(name)).changeType(varBoolean, flag)) && flag.toBool();
}

// Runs a closing call of a host update from a guard, where nothing may raise.
template<class Close> void closeUpdate(Close close) noexcept
{
    // The callers are scope guards, whose destructors may run while another exception unwinds; one
    // escaping from here would end the process.
    try {
        close();
    } catch (const Exception& e) {
        LogMessage(e.message());
    } catch (...) {
    }
}

void setupModes(IProjectMap* item, IMap* map)
{
    const ComPtr<IMapModes> modes = hostCall(map, &IMap::get_Modes);
    const ComPtr<INamedValues> values = hostCall(item, &IProjectMap::get_NamedValues);

    // Done before the flag is read, so the modes are inactive while the list changes, even when
    // old modes are only removed.
    hostCall(hostCall(map, &IMap::get_View), &IMapContainer::put_ModesActive, false);
    // The change of the modes ends however it ends, also when the map is not used.
    const auto endModeUpdate = qScopeGuard([&] { closeUpdate([&] { hostCall(map, &IMap::EndModeUpdate); }); });

    // Counts down because a deletion shifts the later modes: after deleting index 3, the former 4
    // sits at 3 and has already been visited. Modes without the prefix are left alone.
    for (std::int32_t i = hostCall(modes, &IMapModes::get_Count) - 1; i >= 0; --i) {
        const ComPtr<ICustomMapMode> mode = hostCall(modes, &IMapModes::get_Item, i);
        if (hostCall(mode, &ICustomMapMode::get_Identifier).startsWith(modeText(ModePrefix))) {
            hostCall(mode, &ICustomMapMode::Delete);
        }
    }

    if (!storedModeFlag(values.get(), UseMapValueName)) {
        LogMessage(QStringLiteral("Карта не используется для Torrevane, режимы не созданы"));
        return;
    }

    LogMessage(QStringLiteral("Создаём режимы"));
    for (const QString& token : modeText(ModeList).split(u';', Qt::SkipEmptyParts)) {
        // The search does not stop at the first match, since one token may stand for several rows.
        // Modes appear in token order, then in row order.
        for (const ModeRow& row : ModeRows) {
            if (token != modeText(row.token)) {
                continue;
            }
            const ComPtr<ICustomMapMode> mode = hostCall(modes, &IMapModes::New);
            hostCall(mode, &ICustomMapMode::put_Caption, modeText(row.caption));
            hostCall(mode, &ICustomMapMode::put_Hint, modeText(row.hint));
            hostCall(mode, &ICustomMapMode::put_StatusHint, modeText(row.hint));
            hostCall(mode, &ICustomMapMode::put_Identifier, modeText(row.identifier));
            hostCall(mode, &ICustomMapMode::put_CursorId, row.cursorId);
            hostCall(mode, &ICustomMapMode::put_ImageIndex, row.imageIndex);
            hostCall(mode, &ICustomMapMode::put_ShortcutKey, row.shortcutKey);
        }
    }
}

void setupToolbar(TFlowGisAdapter& adapter, IProjectMap* item)
{
    LogMessage(QStringLiteral("Ищем тулбары \"Torrevane\" и \"Режимы\""));
    const ComPtr<IDocToolbars> toolbars = hostCall(item, &IProjectMap::get_Toolbars);
    hostCall(toolbars, &IDocToolbars::BeginUpdate);
    const auto endUpdate = qScopeGuard([&] { closeUpdate([&] { hostCall(toolbars, &IDocToolbars::EndUpdate); }); });

    ComPtr<IDocToolbar> toolbar;
    const std::int32_t count = hostCall(toolbars, &IDocToolbars::get_Count);
    // There is no early exit, so of several toolbars with this name the last one is used.
    for (std::int32_t i = 0; i < count; ++i) {
        ComPtr<IDocToolbar> candidate = hostCall(toolbars, &IDocToolbars::get_Item, i);
        if (hostCall(candidate, &IDocToolbar::get_Name) == modeText(ToolbarName)) {
            toolbar = candidate;
        }
    }

    LogMessage(QStringLiteral("Наполняем кнопками тулбар Torrevane и пунктами - соответствующее меню..."));
    if (!toolbar) {
        toolbar = hostCall(toolbars, &IDocToolbars::Add);
        hostCall(toolbar, &IDocToolbar::put_Name, modeText(ToolbarName));
        const ComPtr<IToolbarPlacement> placement = hostCall(toolbar, &IDocToolbar::get_Placement);
        // Placement is set just for a newly added toolbar; an existing one stays where it is.
        hostCall(placement, &IToolbarPlacement::put_DockSite, QString());
        hostCall(placement, &IToolbarPlacement::put_Row, 25);
    }
    // Emptied before being refilled, so a repeated setup ends with one button per action rather
    // than a second set. Counting down keeps the remaining indices valid.
    for (std::int32_t i = hostCall(toolbar, &IDocToolbar::get_ButtonCount) - 1; i >= 0; --i) {
        hostCall(toolbar, &IDocToolbar::DeleteButton, i);
    }
    hostCall(toolbar, &IDocToolbar::Show);

    const ComPtr<IDispatch> window = hostCall(adapter.Application(), &IApplication::get_ActiveMapWindow);
    const ComPtr<IMenus> menus = hostCall(queryInterface<IMapWindow>(window.get()), &IMapWindow::get_Menus);
    const ComPtr<IMenu> menu = hostCall(menus, &IMenus::get_Menu, modeText(MenuName), true);
    hostCall(menu, &IMenu::put_Caption, QStringLiteral("Torrevane"));

    for (const ToolbarAction& entry : ToolbarActions) {
        const QString name = modeText(entry.name);
        const QString caption = modeText(entry.caption);
        // The action comes first, because the button and the menu item below refer to it by name.
        AddAction(adapter, item, name, caption, caption, entry.imageIndex);
        hostCall(toolbar, &IDocToolbar::AddButton, entry.buttonPosition, entry.buttonStyle, name, caption, caption,
            entry.imageIndex);
        const ComPtr<IMenuItem> menuItem = hostCall(menu, &IMenu::get_Item, modeText(entry.menuItem), true);
        hostCall(menuItem, &IMenuItem::Bind, name);
    }
}

} // namespace

void SetupMapModes(TFlowGisAdapter& adapter, IUnknown* projectItem)
{
    LogMessage(QStringLiteral(">>>Настройка режимов карты"));
    try {
        const ComPtr<IProjectMap> item = projectMapOf(projectItem);
        LogMessage(QStringLiteral("Карта: ") + hostCall(item, &IProjectMap::get_Caption));
        const ComPtr<IMap> map = hostCall(item, &IProjectMap::get_Map);
        setupModes(item.get(), map.get());
        // The flag is read again because setupModes returns quietly either way. If setupModes
        // raises, the toolbar step is skipped.
        if (storedModeFlag(hostCall(item, &IProjectMap::get_NamedValues).get(), UseMapValueName)) {
            setupToolbar(adapter, item.get());
        }
    } catch (const Exception& e) {
        LogMessage(e.message());
    } catch (...) {
    }
    LogMessage(QStringLiteral("<<<Настройка режимов карты"));
}

void RemoveMapModes(TFlowGisAdapter& adapter, IUnknown* projectItem)
{
    LogMessage(QStringLiteral(">>>Удаление режимов карты"));
    try {
        const ComPtr<IProjectMap> item = projectMapOf(projectItem);
        const ComPtr<IActions> actions = hostCall(hostCall(item, &IProjectMap::get_Map), &IMap::get_Actions);
        for (const ToolbarAction& entry : ToolbarActions) {
            // A map that gives no action list has nothing to unsubscribe, and the closing log line
            // is still written.
            if (!actions) {
                break;
            }
            // Whatever the store says: a subscription the adapter holds must end.
            if (const ComPtr<IAction> action = hostCall(actions, &IActions::Find, modeText(entry.name))) {
                adapter.unsubscribeAction(action.get());
            }
        }
    } catch (const Exception& e) {
        LogMessage(e.message());
    } catch (...) {
    }
    LogMessage(QStringLiteral("<<<Удаление режимов карты"));
}

ComPtr<IAction> AddAction(TFlowGisAdapter& adapter, IProjectMap* item, const QString& name, const QString& caption,
    const QString& hint, std::int32_t imageIndex)
{
    const ComPtr<IActions> actions = hostCall(hostCall(item, &IProjectMap::get_Map), &IMap::get_Actions);
    ComPtr<IAction> action = hostCall(actions, &IActions::Find, name);
    if (!action) {
        action = hostCall(actions, &IActions::Create, name);
        // Image, caption, hint and category are set at creation only; an action found by name
        // keeps its own, whatever the arguments say.
        hostCall(action, &IAction::put_ImageIndex, imageIndex);
        hostCall(action, &IAction::put_Caption, caption);
        hostCall(action, &IAction::put_Hint, hint);
        hostCall(action, &IAction::put_Category, modeText(ActionCategory));
    }
    // An existing action keeps its subscription; one whose subscription ended
    // with RemoveMapModes is heard again, or its buttons would do nothing.
    if (!adapter.isActionSubscribed(action.get())) {
        // The cookie goes to the store of the item passed in, for example under
        // "Brennovik_Torrevane_SetupCookie", and a renewed subscription writes it anew.
        const std::int32_t cookie = adapter.subscribeAction(action.get(), item);
        hostCall(hostCall(item, &IProjectMap::get_NamedValues), &INamedValues::Set, name + QStringLiteral("Cookie"),
            OleVariant(cookie));
    }
    hostCall(action, &IAction::Publish);
    return action;
}

void ExecuteAction(TFlowGisAdapter& adapter, IAction* action)
{
    hostCall(adapter.Application(), &IApplication::get_ActiveMapWindow);
    const QString name = hostCall(action, &IAction::get_Name);
    if (name == modeText(UseMapActionName)) {
        bool useMap = adapter.GetUseMap();
        bool setupMapModes = false;
        ShowUseMapDialog(useMap, setupMapModes, adapter);
    } else if (name == modeText(SetupActionName) || name == modeText(SetupActionName) + QLatin1Char('1')) {
        // Reached by the setup name itself and by that name with "1" appended; a failure code from
        // Setup is raised to the caller.
        OleCheck(adapter.Network().Setup());
    }
}
