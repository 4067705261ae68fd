#include "plugin/PNGisAdapter.h"

#include "host/api/HostCalls.h"
#include "platform/com/ErrorInfo.h"
#include "plugin/PNLog.h"
#include "plugin/PNTexts.h"

#include <algorithm>

namespace {

QString cookieName()
{
    return QString::fromUtf16(AdapterCookieName);
}

ComPtr<IUnknown> identityOf(IUnknown* object)
{
    return queryInterface<IUnknown>(object);
}

template<class Target> ComPtr<INamedValues> storeOf(Target* target)
{
    return hostCall(target, &Target::get_NamedValues);
}

template<class Target> void storeCookie(Target* target, std::int32_t cookie)
{
    hostCall(storeOf(target), &INamedValues::Set, cookieName(), OleVariant(cookie));
}

template<class Target> std::int32_t storedCookie(Target* target)
{
    return hostCall(storeOf(target), &INamedValues::Get, cookieName()).toInt();
}

// The event handlers' boundary: a failure reaches the host as a failed status.
template<class Body> HRESULT handleEvent(const IID& iid, Body&& body)
{
    return safeCall(iid, persistentText(u"Torrevane.GisAdapter"), std::forward<Body>(body));
}

} // namespace

TFlowGisAdapter::TFlowGisAdapter()
{
    LogMessage(QStringLiteral(">>>Инициализация: GisAdapter"));
    LogMessage(QStringLiteral("<<<Инициализация: GisAdapter"));
}

TFlowGisAdapter::~TFlowGisAdapter()
{
    try {
        Done();
    } catch (const Exception& e) {
        LogMessage(e.message());
    } catch (...) {
    }
    unsubscribeAll();
    LogMessage(QStringLiteral(">>>Завершение: GisAdapter"));
    LogMessage(QStringLiteral("<<<Завершение: GisAdapter"));
}

void* TFlowGisAdapter::findInterface(const IID& iid)
{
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
            Done();
        }
        m_application = application;
        LogMessage(QStringLiteral("Подписка на события Geldarro"));
        const std::int32_t cookie = hostCall(
            m_application, &IApplication::Subscribe, static_cast<IUnknown*>(static_cast<IApplicationEvents*>(this)));
        m_applicationCookie = cookie;
        storeCookie(m_application.get(), cookie);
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
    if (application && cookie != 0) {
        hostCall(application, &IApplication::Unsubscribe, cookie);
        LogMessage(
            QStringLiteral("GisAdapter.Done - завершение подписки к событиям Geldarro.Application, код подписки = ")
            + QString::number(cookie));
    }
    LogMessage(QStringLiteral("<<<GisAdapter.Done"));
}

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

void TFlowGisAdapter::subscribeProject(IProject* project, const QString& logText)
{
    const ComPtr<IUnknown> identity = identityOf(project);
    const bool known = std::any_of(m_projects.begin(), m_projects.end(),
        [&](const auto& subscription) { return subscription.identity == identity; });
    if (known) {
        return;
    }
    const std::int32_t cookie
        = hostCall(project, &IProject::Subscribe, static_cast<IUnknown*>(static_cast<IProjectEvents*>(this)));
    m_projects.push_back({ComPtr<IProject>(project), identity, cookie});
    storeCookie(project, cookie);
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
    const ComPtr<IUnknown> identity = identityOf(project);
    auto it = std::find_if(m_projects.begin(), m_projects.end(),
        [&](const auto& subscription) { return subscription.identity == identity; });
    const std::int32_t cookie = it != m_projects.end() ? it->cookie : storedCookie(project);
    if (it != m_projects.end()) {
        m_projects.erase(it);
    }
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

HRESULT TFlowGisAdapter::OpenItem(IDispatch* item)
{
    return handleEvent(IProjectEvents::iid(), [&] {
        LogMessage(QStringLiteral(">>>FlowGisAdapter.OpenItem"));
        const ComPtr<IProjectMap> map = queryInterface<IProjectMap>(item);
        if (map) {
            const ComPtr<IUnknown> identity = identityOf(map.get());
            const bool known = std::any_of(m_maps.begin(), m_maps.end(),
                [&](const auto& subscription) { return subscription.identity == identity; });
            // A map opened in a second window keeps its one subscription.
            if (!known) {
                const std::int32_t cookie
                    = hostCall(map, &IProjectMap::Subscribe, static_cast<IUnknown*>(static_cast<IMapEvents*>(this)));
                m_maps.push_back({map, identity, cookie});
                storeCookie(map.get(), cookie);
            }
        }
        LogMessage(QStringLiteral("<<<FlowGisAdapter.OpenItem"));
    });
}

void TFlowGisAdapter::unsubscribeMap(IProjectMap* item)
{
    const ComPtr<IUnknown> identity = identityOf(item);
    auto it = std::find_if(
        m_maps.begin(), m_maps.end(), [&](const auto& subscription) { return subscription.identity == identity; });
    if (it == m_maps.end()) {
        return;
    }
    const std::int32_t cookie = it->cookie;
    m_maps.erase(it);
    hostCall(item, &IProjectMap::Unsubscribe, cookie);
}

HRESULT TFlowGisAdapter::CloseItem(IDispatch* item)
{
    return handleEvent(IProjectEvents::iid(), [&] {
        LogMessage(QStringLiteral(">>>FlowGisAdapter.CloseItem"));
        struct LogOnExit
        {
            ~LogOnExit() { LogMessage(QStringLiteral("<<<FlowGisAdapter.CloseItem")); }
        } logOnExit;
        if (const ComPtr<IProjectMap> map = queryInterface<IProjectMap>(item)) {
            unsubscribeMap(map.get());
        }
    });
}

void TFlowGisAdapter::unsubscribeAll()
{
    // Whatever the host did not close before the plug-in ended.
    for (auto& subscription : std::exchange(m_maps, {})) {
        try {
            hostCall(subscription.target, &IProjectMap::Unsubscribe, subscription.cookie);
        } catch (const Exception& e) {
            LogMessage(e.message());
        }
    }
    for (auto& subscription : std::exchange(m_projects, {})) {
        try {
            hostCall(subscription.target, &IProject::Unsubscribe, subscription.cookie);
        } catch (const Exception& e) {
            LogMessage(e.message());
        }
    }
}
