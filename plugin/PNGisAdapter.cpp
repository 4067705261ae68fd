/*
 * Listens to the host's events and keeps the plug-in attached to whatever is open in it. Init
 * subscribes to the application, whose project events lead to project subscriptions; opened items
 * that are maps lead to map subscriptions, and each map's set-up action is subscribed in turn.
 * Three lists hold these inner subscriptions, matched by COM identity, and an entry leaves its
 * list before the host is asked to unsubscribe. Mode clicks and executed actions arrive over the
 * same subscriptions and are passed on to the command functions. Done takes everything down again,
 * the inner subscriptions before the application's own.
 */
#include "plugin/PNGisAdapter.h"

#include "host/api/HostCalls.h"
#include "platform/com/ClassRegistry.h"
#include "platform/com/ErrorInfo.h"
#include "plugin/PNCalc.h"
#include "plugin/PNLog.h"
#include "plugin/PNMapCommands.h"
#include "plugin/PNModes.h"
#include "plugin/PNMsgBox.h"
#include "plugin/PNNetBuild.h"
#include "plugin/PNTexts.h"

#include <QScopeGuard>

#include <algorithm>

namespace {

QString text(const char16_t* name)
{
    return QString::fromUtf16(name);
}

// COM guarantees one pointer per object only for IUnknown. Two other interface pointers may differ
// and still mean the same object, so the lists compare what this returns.
ComPtr<IUnknown> identityOf(IUnknown* object)
{
    return queryInterface<IUnknown>(object);
}

template<class Target> ComPtr<INamedValues> storeOf(Target* target)
{
    return hostCall(target, &Target::get_NamedValues);
}

// A copy for the host's store. The adapter unsubscribes with the cookies in its own members and
// lists and does not read this one back.
template<class Target> void storeCookie(Target* target, const char16_t* name, std::int32_t cookie)
{
    hostCall(storeOf(target), &INamedValues::Set, text(name), OleVariant(cookie));
}

// A flag of a store: true only when the value is there and reads as true.
bool storedFlag(INamedValues* values, const char16_t* name)
{
    // Exists is asked first, so a map that has never had the flag set reads as false without a Get
    // for a missing name.
    if (!values || !hostCall(values, &INamedValues::Exists, text(name))) {
        return false;
    }
    // A value that will not convert to a boolean counts as false instead of raising.
    OleVariant flag;
    return SUCCEEDED(hostCall(values, &INamedValues::Get, text(name)).changeType(varBoolean, flag)) && flag.toBool();
}

// Returns the list's end when nothing matches, so callers must test for that before using the
// result.
template<class List> auto findByIdentity(List& list, const ComPtr<IUnknown>& identity)
{
    return std::find_if(list.begin(), list.end(), [&](const auto& entry) { return entry.identity == identity; });
}

// The event handlers' boundary: a failure reaches the host as a failed status.
template<class Body> HRESULT handleEvent(const IID& iid, Body&& body)
{
    return safeCall(iid, persistentText(u"Torrevane.GisAdapter"), std::forward<Body>(body));
}

// Ends a subscription the host may have dropped already; whatever fails is logged.
template<class Target> void endSubscription(Target* target, std::int32_t cookie)
{
    // Swallowing the failure lets a loop over several subscriptions go on to the next entry when
    // one of them cannot be ended.
    try {
        hostCall(target, &Target::Unsubscribe, cookie);
    } catch (const Exception& e) {
        LogMessage(e.message());
    }
}

} // namespace

TFlowGisAdapter::TFlowGisAdapter()
{
    LogMessage(QStringLiteral(">>>Инициализация: GisAdapter"));
    m_network = makeComObject<TPipeNet>();
    // The array receives the adapter while it is still under construction and m_application is
    // null, so its constructor must not count on a connected application.
    m_pipeLayers = std::make_unique<TPipeLayerIDsArray>(this);
    LogMessage(QStringLiteral("<<<Инициализация: GisAdapter"));
}

TFlowGisAdapter::~TFlowGisAdapter()
{
    // Done can raise when the host refuses the last unsubscription, and a destructor must not let
    // that out. After an earlier explicit Done this call finds null, 0 and empty lists and ends
    // nothing twice.
    try {
        Done();
    } catch (const Exception& e) {
        LogMessage(e.message());
    } catch (...) {
    }
    LogMessage(QStringLiteral(">>>Завершение: GisAdapter"));
    // The graph goes first, then the service that found it, then the network: the service has to
    // last as long as the graph does.
    m_network->HeldGraph = nullptr;
    m_heldGraphService = nullptr;
    m_network = nullptr;
    m_pipeLayers.reset();
    LogMessage(QStringLiteral("<<<Завершение: GisAdapter"));
}

void* TFlowGisAdapter::findInterface(const IID& iid)
{
    // Each of the four event interfaces brings its own IDispatch base, so a plain query for
    // IDispatch has to settle on one of them, and the application's is it. Each cast must name the
    // exact interface asked for, because the caller uses the returned address as that interface
    // without further adjustment.
    if (iid == IApplicationEvents::iid() || iid == IDispatch::iid()) {
        return static_cast<IApplicationEvents*>(this);
    }
    if (iid == IProjectEvents::iid()) {
        return static_cast<IProjectEvents*>(this);
    }
    if (iid == IMapEvents::iid()) {
        return static_cast<IMapEvents*>(this);
    }
    if (iid == IActionEvents::iid()) {
        return static_cast<IActionEvents*>(this);
    }
    return TUnknownObject::findInterface(iid);
}

void TFlowGisAdapter::Init(const OleVariant& infoSystem, const OleVariant& gisApplication)
{
    LogMessage(QStringLiteral(">>>GisAdapter.Init"));
    ComPtr<IApplication> application;
    try {
        application = gisApplication.toDispatch().query<IApplication>();
        if (!application) {
            // Raises, so that an object lacking the interface takes the same path through the
            // catch below as a value that holds no object.
            OleCheck(E_NOINTERFACE);
        }
    } catch (const Exception& e) {
        LogMessage(QStringLiteral("Исключение при получении GISApplication)"));
        LogMessage(e.message());
        application = nullptr;
    }

    if (application && m_application && identityOf(application.get()) == identityOf(m_application.get())) {
        // One subscription per application: a second start must not leave a sink the host cannot take back.
        LogMessage(QStringLiteral("Подписка на события Geldarro уже оформлена"));
    } else if (application) {
        if (m_application) {
            // Must come before the new application is assigned: Done clears m_application and the
            // cookie, and also drops the projects, maps and actions of the application being left.
            Done();
        }
        m_application = application;
        LogMessage(QStringLiteral("Подписка на события Geldarro"));
        // The class has several IUnknown bases, so the cast goes through IApplicationEvents to
        // choose one; a direct cast would be ambiguous. The project, map and action subscriptions
        // do the same with their own interface.
        const std::int32_t cookie = hostCall(
            m_application, &IApplication::Subscribe, static_cast<IUnknown*>(static_cast<IApplicationEvents*>(this)));
        // Kept in the member before it is written to the host's store, so Done can still
        // unsubscribe if that write fails.
        m_applicationCookie = cookie;
        storeCookie(m_application.get(), AdapterCookieName, cookie);
        LogMessage(QStringLiteral("Код подписки к событиям Geldarro.Application = ") + QString::number(cookie));
    }
    LogMessage(QStringLiteral("<<<GisAdapter.Init"));
}

void TFlowGisAdapter::Done()
{
    LogMessage(QStringLiteral(">>>GisAdapter.Done"));
    // Released however the unsubscription ends.
    const ComPtr<IApplication> application = std::exchange(m_application, nullptr);
    const std::int32_t cookie = std::exchange(m_applicationCookie, 0);
    // Failures of single inner subscriptions are logged inside, so they do not keep the
    // application's own unsubscription below from being tried.
    unsubscribeAll();
    // Cookie 0 stands for no recorded subscription. A second Done arrives here with null and 0 and
    // makes no host call.
    if (application && cookie != 0) {
        hostCall(application, &IApplication::Unsubscribe, cookie);
        LogMessage(
            QStringLiteral("GisAdapter.Done - завершение подписки к событиям Geldarro.Application, код подписки = ")
            + QString::number(cookie));
    }
    LogMessage(QStringLiteral("<<<GisAdapter.Done"));
}

ComPtr<IProjectMap> TFlowGisAdapter::ActiveMapItem() const
{
    const ComPtr<IDispatch> window = hostCall(m_application, &IApplication::get_ActiveMapWindow);
    return hostCall(queryInterface<IMapWindow>(window.get()), &IMapWindow::get_MapItem);
}

ComPtr<INamedValues> TFlowGisAdapter::ActiveMapValues() const
{
    return storeOf(ActiveMapItem().get());
}

bool TFlowGisAdapter::GetUseMap() const
{
    // Checked beforehand because ActiveMapValues raises when no map window is active, whereas here
    // that case simply means false.
    if (!m_application || !hostCall(m_application, &IApplication::get_ActiveMapWindow)) {
        return false;
    }
    return storedFlag(ActiveMapValues().get(), UseMapValueName);
}

// A count of 0 with S_OK says that no type information is offered. The three members below decline
// to match, so a late-bound call through Invoke does not reach a handler.
HRESULT TFlowGisAdapter::GetTypeInfoCount(std::uint32_t* count)
{
    if (!count) {
        return E_POINTER;
    }
    *count = 0;
    return S_OK;
}

HRESULT TFlowGisAdapter::GetTypeInfo(std::uint32_t index, ITypeInfo** info)
{
    return E_NOTIMPL;
}

HRESULT TFlowGisAdapter::GetIDsOfNames(const QStringList& names, std::int32_t* dispIds)
{
    return E_NOTIMPL;
}

HRESULT TFlowGisAdapter::Invoke(std::int32_t dispId, std::uint16_t flags, DispParams& params, OleVariant* result,
    ExcepInfo* excepInfo, std::uint32_t* argErr)
{
    return E_NOTIMPL;
}

// ---------------------------------------------------------------------------
// Projects

void TFlowGisAdapter::subscribeProject(IProject* project, const QString& logText)
{
    const ComPtr<IUnknown> identity = identityOf(project);
    // If the host announces one project twice, say by ProjectNew and then ProjectOpen, the second
    // call stops here. One project thus has one entry and one cookie to give back at its close.
    if (findByIdentity(m_projects, identity) != m_projects.end()) {
        return;
    }
    const std::int32_t cookie
        = hostCall(project, &IProject::Subscribe, static_cast<IUnknown*>(static_cast<IProjectEvents*>(this)));
    // Recorded before the cookie goes to the project's store: should that write raise, the
    // subscription is still known and can be ended.
    m_projects.push_back({ComPtr<IProject>(project), identity, cookie});
    storeCookie(project, AdapterCookieName, cookie);
    LogMessage(logText + QString::number(cookie));
}

HRESULT TFlowGisAdapter::ProjectNew(IProject* project)
{
    return handleEvent(IApplicationEvents::iid(), [&] {
        subscribeProject(project, QStringLiteral("GisAdapter.ProjectNew - подписка к новому проекту, код подписки = "));
    });
}

HRESULT TFlowGisAdapter::ProjectOpen(IProject* project)
{
    return handleEvent(IApplicationEvents::iid(), [&] {
        subscribeProject(
            project, QStringLiteral("GisAdapter.ProjectOpen - подписка открываемому проекту, код подписки = "));
    });
}

void TFlowGisAdapter::unsubscribeProject(IProject* project)
{
    // Only what the adapter subscribed: a cookie left in the store by an earlier
    // load names no subscription of this one.
    const auto it = findByIdentity(m_projects, identityOf(project));
    if (it == m_projects.end()) {
        return;
    }
    // Copied out because the erase invalidates the iterator. Erasing before the host call means
    // that a failing Unsubscribe leaves no stale entry behind for Done to try again.
    const std::int32_t cookie = it->cookie;
    m_projects.erase(it);
    hostCall(project, &IProject::Unsubscribe, cookie);
    LogMessage(QStringLiteral("GisAdapter.ProjectClose - завершение подписки к проекту, код подписки = ")
        + QString::number(cookie));
}

HRESULT TFlowGisAdapter::ProjectClose(IProject* project)
{
    return handleEvent(IApplicationEvents::iid(), [&] { unsubscribeProject(project); });
}

HRESULT TFlowGisAdapter::ProjectActivate()
{
    LogMessage(QStringLiteral(">>>GisAdapter.ProjectActivate"));
    LogMessage(QStringLiteral("<<<GisAdapter.ProjectActivate"));
    return S_OK;
}

// ---------------------------------------------------------------------------
// Maps

HRESULT TFlowGisAdapter::OpenItem(IDispatch* item)
{
    return handleEvent(IProjectEvents::iid(), [&] {
        LogMessage(QStringLiteral(">>>FlowGisAdapter.OpenItem"));
        // Project items come as plain dispatch objects; one that does not answer to IProjectMap is
        // no map and is passed over.
        if (const ComPtr<IProjectMap> map = queryInterface<IProjectMap>(item)) {
            openMap(map.get());
        }
        LogMessage(QStringLiteral("<<<FlowGisAdapter.OpenItem"));
    });
}

void TFlowGisAdapter::openMap(IProjectMap* item)
{
    // Runs for each opened window, before the open count is looked at, so a second window on the
    // same map goes through the mode set-up too.
    if (storedFlag(storeOf(item).get(), SetupMapModesValueName)) {
        SetupMapModes(*this, item);
    }

    // A map opened in a second window keeps its one subscription.
    const ComPtr<IUnknown> identity = identityOf(item);
    if (const auto it = findByIdentity(m_maps, identity); it != m_maps.end()) {
        // With two windows the count goes 1, 2. The first CloseItem takes it back to 1 and
        // closeMap returns early; the second takes it to 0 and the subscriptions end.
        ++it->openCount;
    } else {
        const std::int32_t cookie
            = hostCall(item, &IProjectMap::Subscribe, static_cast<IUnknown*>(static_cast<IMapEvents*>(this)));
        m_maps.push_back({ComPtr<IProjectMap>(item), identity, cookie, 1});
        storeCookie(item, AdapterCookieName, cookie);
    }

    const ComPtr<IMap> map = hostCall(item, &IProjectMap::get_Map);
    const ComPtr<IActions> actions = hostCall(map, &IMap::get_Actions);
    // The map may hold the action already, from another window or an earlier load, so it is
    // created only when the search by name finds none. Category, image, caption and hint are set
    // at creation alone.
    ComPtr<IAction> useMap = hostCall(actions, &IActions::Find, text(UseMapActionName));
    if (!useMap) {
        useMap = hostCall(actions, &IActions::Create, text(UseMapActionName));
        hostCall(useMap, &IAction::put_Category, text(ActionCategory));
        hostCall(useMap, &IAction::put_ImageIndex, SetupImageIndex);
        hostCall(useMap, &IAction::put_Caption, text(SetupCaption));
        hostCall(useMap, &IAction::put_Hint, text(SetupCaption));
    }
    // An action the adapter does not hear (made by an earlier load) is heard again.
    if (!isActionSubscribed(useMap.get())) {
        // Reached only for an action missing from m_actions. A second window on the map finds it
        // there, and the cookie in the store stays as it is.
        storeCookie(item, AdapterSetupCookieName, subscribeAction(useMap.get(), item));
    }

    const ComPtr<IMenus> menus = hostCall(map, &IMap::get_Menus);
    // A map without this menu gets no menu entry, but its action has been created and subscribed
    // by now. The entry is bound by the action's name, so the action has to exist under that name
    // first.
    if (const ComPtr<IMenu> mapMenu = hostCall(menus, &IMenus::get_Menu, QStringLiteral("MenuMap"), false)) {
        const ComPtr<IMenuItem> menuItem = hostCall(mapMenu, &IMenu::get_Item, QStringLiteral("SetupFlowMap"), true);
        hostCall(menuItem, &IMenuItem::Bind, text(UseMapActionName));
        hostCall(menuItem, &IMenuItem::put_Caption, text(SetupCaption));
    }
}

HRESULT TFlowGisAdapter::CloseItem(IDispatch* item)
{
    return handleEvent(IProjectEvents::iid(), [&] {
        LogMessage(QStringLiteral(">>>FlowGisAdapter.CloseItem"));
        // A guard and not a plain last statement, so the closing log line is written even when
        // closeMap raises.
        const auto logOnExit = qScopeGuard([] { LogMessage(QStringLiteral("<<<FlowGisAdapter.CloseItem")); });
        if (const ComPtr<IProjectMap> map = queryInterface<IProjectMap>(item)) {
            closeMap(map.get());
        }
    });
}

void TFlowGisAdapter::closeMap(IProjectMap* item)
{
    const ComPtr<IUnknown> identity = identityOf(item);
    // A map the adapter has no entry for is left alone entirely: neither its modes nor its
    // toolbars are touched.
    const auto it = findByIdentity(m_maps, identity);
    if (it == m_maps.end()) {
        return;
    }
    // The map stays in use while another window shows it.
    if (--it->openCount > 0) {
        return;
    }

    // The map's subscriptions end however the rest of the closing goes: the
    // host must not call a plug-in into a map it has closed.
    const std::int32_t cookie = it->cookie;
    // The cookie was copied because this invalidates the iterator. The guard below captures by
    // reference, so identity and cookie must stay declared before it to be alive when it runs.
    m_maps.erase(it);
    const auto endMapSubscriptions = qScopeGuard([&] {
        // Whatever action of the map is still heard (one that left its map's list).
        unsubscribeMapActions(identity);
        // Comes after the map's actions, so the inner subscriptions end first, the order
        // unsubscribeAll follows as well.
        endSubscription(item, cookie);
    });

    // An exception from here or from the toolbar calls leaves the function, and the guard above
    // still ends the subscriptions on the way out.
    RemoveMapModes(*this, item);
    {
        // The host shows the toolbars as they are now: an update opened is closed.
        const ComPtr<IDocToolbars> toolbars = hostCall(item, &IProjectMap::get_Toolbars);
        hostCall(toolbars, &IDocToolbars::BeginUpdate);
        hostCall(toolbars, &IDocToolbars::EndUpdate);
    }

    try {
        // If one of these lookups raises, the action's entry is still in m_actions, and the guard
        // finds it there by the map's identity. That is why the exception is only logged.
        const ComPtr<IMap> map = hostCall(item, &IProjectMap::get_Map);
        const ComPtr<IActions> actions = hostCall(map, &IMap::get_Actions);
        if (!actions) {
            LogMessage(QStringLiteral("FlowGisAdapter.CloseItem: получен пустой указатель Actions"));
        } else if (const ComPtr<IAction> useMap = hostCall(actions, &IActions::Find, text(UseMapActionName))) {
            unsubscribeAction(useMap.get());
        }
    } catch (const Exception&) {
        LogMessage(QStringLiteral("Исключение при отписывании от действия %s)"));
    }
}

// ---------------------------------------------------------------------------
// Actions

std::int32_t TFlowGisAdapter::subscribeAction(IAction* action, IProjectMap* item)
{
    const ComPtr<IUnknown> identity = identityOf(action);
    // The existing entry is returned unchanged, including the map item it was first recorded
    // under; the item passed now is not compared with it.
    if (const auto it = findByIdentity(m_actions, identity); it != m_actions.end()) {
        return it->cookie;
    }
    const std::int32_t cookie
        = hostCall(action, &IAction::Subscribe, static_cast<IUnknown*>(static_cast<IActionEvents*>(this)));
    // The map is stored by identity, not by the pointer passed in, so that unsubscribeMapActions
    // can match it against the identity closeMap worked out.
    m_actions.push_back({ComPtr<IAction>(action), identity, cookie, identityOf(item)});
    return cookie;
}

bool TFlowGisAdapter::isActionSubscribed(IAction* action) const
{
    const ComPtr<IUnknown> identity = identityOf(action);
    return std::any_of(m_actions.begin(), m_actions.end(),
        [&](const ActionSubscription& entry) { return entry.identity == identity; });
}

bool TFlowGisAdapter::unsubscribeAction(IAction* action)
{
    // Unlike endSubscription, this lets a failure of the host's Unsubscribe through to the caller.
    // By then the entry has been erased, so isActionSubscribed already answers false.
    const auto it = findByIdentity(m_actions, identityOf(action));
    if (it == m_actions.end()) {
        return false;
    }
    const std::int32_t cookie = it->cookie;
    m_actions.erase(it);
    hostCall(action, &IAction::Unsubscribe, cookie);
    return true;
}

void TFlowGisAdapter::unsubscribeMapActions(const ComPtr<IUnknown>& item)
{
    std::vector<ActionSubscription> ended;
    // Entries of other maps move to the front in their old order, those of the closing map to the
    // back. For entries of maps A, B, A with A closing, B stays and both A entries move to the
    // local list. They leave m_actions before the host is called, so a call back into the adapter
    // sees the list already trimmed.
    const auto firstEnded = std::stable_partition(
        m_actions.begin(), m_actions.end(), [&](const ActionSubscription& entry) { return entry.item != item; });
    std::move(firstEnded, m_actions.end(), std::back_inserter(ended));
    m_actions.erase(firstEnded, m_actions.end());
    for (const ActionSubscription& entry : ended) {
        endSubscription(entry.action.get(), entry.cookie);
    }
}

HRESULT TFlowGisAdapter::Execute(IAction* action)
{
    // Does not go through handleEvent: the failure is dealt with here, and the host receives S_OK
    // in either case, since the user has been shown the message.
    try {
        ExecuteAction(*this, action);
    } catch (const Exception& e) {
        LogMessage(QStringLiteral("Исключение при выполнении действия в Geldarro)"));
        LogMessage(e.message());
        // The user asked for the action: its failure is told, not only logged.
        ShowMessageBox(e.message(), QMessageBox::Critical);
    } catch (...) {
        LogMessage(QStringLiteral("Исключение при выполнении действия в Geldarro)"));
    }
    return S_OK;
}

// ---------------------------------------------------------------------------
// Map modes

HRESULT TFlowGisAdapter::ModeMouseDown(IDispatch* mode, IDispatch* view, std::int32_t button, std::int32_t shift,
    std::int32_t x, std::int32_t y, double modelX, double modelY)
{
    // Button, shift and window coordinates are not used; the mode and the model point alone decide
    // what runs.
    return handleEvent(IMapEvents::iid(), [&] { RunModeCommand(mode, modelX, modelY); });
}

void TFlowGisAdapter::RunModeCommand(IDispatch* mode, double x, double y)
{
    const ComPtr<IDispatch> window = hostCall(m_application, &IApplication::get_ActiveMapWindow);
    const ComPtr<INamedValues> values = ActiveMapValues();
    const ComPtr<IPoint> point = CreateOleObject(QString::fromLatin1(ModelPointProgId)).query<IPoint>();
    hostCall(point, &IPoint::put_X, x);
    hostCall(point, &IPoint::put_Y, y);

    const ComPtr<IMapWindow> mapWindow = queryInterface<IMapWindow>(window.get());
    if (!mapWindow) {
        return;
    }
    // Modes without this interface carry no identifier to test, so the click is not for the
    // plug-in.
    const ComPtr<ICustomMapMode> customMode = queryInterface<ICustomMapMode>(mode);
    if (!customMode) {
        return;
    }
    const QString identifier = hostCall(customMode, &ICustomMapMode::get_Identifier);
    if (!identifier.startsWith(text(ModePrefix))) {
        return;
    }
    // Placed after the prefix test so that clicks in other modes do not announce a command to the
    // map, and before the branches so that each command starts after it.
    hostCall(hostCall(mapWindow, &IMapWindow::get_Map), &IMap::BeforeCommand);

    // The prefix has six characters, so "Tvane_Calculate" becomes "Calculate". A remainder that
    // matches none of the branches below runs nothing.
    const QString command = identifier.mid(QStringView(ModePrefix).size());
    if (command == QLatin1String("Data")) {
        EditNetworkObject(*this, point.get());
    } else if (command == QLatin1String("Commutation")) {
        // The part highlighted last is shown again as the switched valve leaves it.
        double rememberedX = 0;
        double rememberedY = 0;
        // The test stops at SwitchValve when it returns false, and then nothing is highlighted.
        // Otherwise the point object, no longer needed for the click, is moved to the remembered
        // place, and the highlighting runs there and not where the user clicked.
        if (SwitchValve(*this, point.get()) && RememberedPoint(values.get(), rememberedX, rememberedY)) {
            hostCall(point, &IPoint::put_X, rememberedX);
            hostCall(point, &IPoint::put_Y, rememberedY);
            HighlightConnected(*this, true, false, rememberedX, rememberedY);
        }
    } else if (command == QLatin1String("Calculate")) {
        CalculateHeatNetwork(*this, point.get());
    } else if (command == QLatin1String("FlashConnected")) {
        // Whole names are compared, so "FlashConnected.NoCommutator" is not caught here but goes
        // on to the last branch, which differs in its first flag. Both use the clicked point and
        // pass true as the second flag, where the redisplay after a switched valve passes false.
        HighlightConnected(*this, true, true, x, y);
    } else if (command == QLatin1String("FlashConnected.NoCommutator")) {
        HighlightConnected(*this, false, true, x, y);
    }
}

// ---------------------------------------------------------------------------

void TFlowGisAdapter::unsubscribeAll()
{
    // Whatever the host did not close before the plug-in ended.
    for (const ActionSubscription& entry : std::exchange(m_actions, {})) {
        // Actions go first, then maps, then projects, the reverse of the order in which opening a
        // project and its maps creates them.
        endSubscription(entry.action.get(), entry.cookie);
    }
    for (const MapSubscription& entry : std::exchange(m_maps, {})) {
        endSubscription(entry.item.get(), entry.cookie);
    }
    for (const ProjectSubscription& entry : std::exchange(m_projects, {})) {
        endSubscription(entry.project.get(), entry.cookie);
    }
}
