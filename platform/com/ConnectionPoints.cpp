/*
 * Implements event connections between a source object and its sinks. A container owns the points,
 * one is looked up by event interface, and Advise stores the sink under a cookie that Unadvise
 * later uses to remove it. Points have no reference count of their own: AddRef and Release go to
 * the controller, so holding a point keeps the whole source alive. Enumerators work on copies of
 * the lists, so connecting or disconnecting does not disturb an enumeration in progress.
 */
#include "platform/com/ConnectionPoints.h"

#include "platform/com/ComObj.h"

#include <atomic>

namespace {

std::atomic<std::uint32_t> s_lastCookie {0};

// Relaxed ordering is enough because only the distinctness of the numbers matters; no other data
// is published through the counter.
std::uint32_t nextCookie()
{
    std::uint32_t cookie = 0;
    // Repeats only on wrap-around: after 0xFFFFFFFF the sum is 0, which is reserved for "no
    // connection", so the next pass returns 1.
    while (cookie == 0) {
        cookie = s_lastCookie.fetch_add(1, std::memory_order_relaxed) + 1;
    }
    return cookie;
}

// An enumeration over a snapshot taken when it was made.
template<class Enum, class Item, class Out> class TEnumerator final : public TComObject<Enum>
{
public:
    explicit TEnumerator(std::vector<Item> items, std::size_t position = 0)
        : m_items(std::move(items))
        , m_position(position)
    {
    }

    HRESULT Next(std::uint32_t count, Out* items, std::uint32_t* fetched) override
    {
        // A caller asking for at most one item may omit fetched, since the result alone tells
        // whether it arrived.
        if (!items || (count > 1 && !fetched)) {
            return E_POINTER;
        }
        std::uint32_t done = 0;
        // With three items and the position at 2, Next(2) hands out one item, sets fetched to 1
        // and returns S_FALSE.
        while (done < count && m_position < m_items.size()) {
            handOut(m_items[m_position++], items[done++]);
        }
        if (fetched) {
            *fetched = done;
        }
        return done == count ? S_OK : S_FALSE;
    }
    HRESULT Skip(std::uint32_t count) override
    {
        // Cannot wrap, because the position never passes the size. With five items at position 3,
        // Skip(4) finds 2 left, moves to 5 and returns S_FALSE.
        const std::size_t left = m_items.size() - m_position;
        m_position += std::min<std::size_t>(count, left);
        return count <= left ? S_OK : S_FALSE;
    }
    HRESULT Reset() override
    {
        m_position = 0;
        return S_OK;
    }
    // The clone gets the full snapshot as well as the position, so a Reset on it returns to the
    // first item. The caller owns the one reference that detach gives up.
    HRESULT Clone(Enum** enumerator) override
    {
        if (!enumerator) {
            return E_POINTER;
        }
        *enumerator = makeComObject<TEnumerator>(m_items, m_position).detach();
        return S_OK;
    }

private:
    // Assignment adds a reference to the sink and releases what out held before, so out must be a
    // constructed ConnectData.
    static void handOut(const ConnectData& item, ConnectData& out) { out = item; }
    static void handOut(const ComPtr<IConnectionPoint>& item, IConnectionPoint*& out)
    {
        // The temporary adds a reference and detach passes it to the caller. The old value of out
        // is overwritten without a release.
        out = ComPtr<IConnectionPoint>(item).detach();
    }

    std::vector<Item> m_items;
    std::size_t m_position;
};

using TEnumConnections = TEnumerator<IEnumConnections, ConnectData, ConnectData>;
using TEnumConnectionPoints = TEnumerator<IEnumConnectionPoints, ComPtr<IConnectionPoint>, IConnectionPoint*>;

} // namespace

TConnectionPoint::TConnectionPoint(
    TConnectionPoints& container, const IID& iid, ConnectionKind kind, ConnectEvent onConnect)
    : m_container(container)
    , m_iid(iid)
    , m_kind(kind)
    , m_onConnect(std::move(onConnect))
{
}

TConnectionPoint::~TConnectionPoint() = default;

// Answers only for the point itself and does not forward to the controller; the source's other
// interfaces are reached through GetConnectionPointContainer.
HRESULT TConnectionPoint::QueryInterface(const IID& iid, void** object)
{
    if (!object) {
        return E_POINTER;
    }
    if (iid == IUnknown::iid() || iid == IConnectionPoint::iid()) {
        *object = static_cast<IConnectionPoint*>(this);
        AddRef();
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

std::uint32_t TConnectionPoint::AddRef()
{
    return m_container.controller()->AddRef();
}

std::uint32_t TConnectionPoint::Release()
{
    // May destroy the source and this point with it, so no member may be touched after the call.
    return m_container.controller()->Release();
}

HRESULT TConnectionPoint::GetConnectionInterface(IID* iid)
{
    if (!iid) {
        return E_POINTER;
    }
    *iid = m_iid;
    return S_OK;
}

HRESULT TConnectionPoint::GetConnectionPointContainer(IConnectionPointContainer** container)
{
    if (!container) {
        return E_POINTER;
    }
    // The query adds the reference the caller receives, and its failure status is passed on as it
    // is.
    return m_container.controller()->QueryInterface(
        IConnectionPointContainer::iid(), reinterpret_cast<void**>(container));
}

HRESULT TConnectionPoint::Advise(IUnknown* sink, std::uint32_t* cookie)
{
    if (!cookie) {
        return E_POINTER;
    }
    *cookie = 0;
    if (!sink) {
        return E_POINTER;
    }
    if (m_kind == ConnectionKind::Single && !m_connections.empty()) {
        return CONNECT_E_ADVISELIMIT;
    }
    void* events = nullptr;
    // Asks for the event interface at connection time, because fire later casts the stored pointer
    // to that interface without asking again.
    if (FAILED(sink->QueryInterface(m_iid, &events)) || !events) {
        return CONNECT_E_CANNOTCONNECT;
    }
    // QueryInterface already added a reference, so attach adopts it; the ordinary constructor
    // would add a second one that nobody releases.
    ConnectData connection {ComPtr<IUnknown>::attach(static_cast<IUnknown*>(events)), nextCookie()};
    m_connections.push_back(connection);
    *cookie = connection.cookie;
    // The sink is already listed and the cookie written, so the handler sees a finished
    // connection. The local copy keeps the sink alive even if the handler disconnects it.
    if (m_onConnect) {
        m_onConnect(connection.sink.get(), true);
    }
    return S_OK;
}

HRESULT TConnectionPoint::Unadvise(std::uint32_t cookie)
{
    for (auto it = m_connections.begin(); it != m_connections.end(); ++it) {
        if (it->cookie == cookie) {
            // Out of the list before anyone hears of it: the sink's release or
            // the notification may come back into this point.
            ComPtr<IUnknown> sink = std::move(it->sink);
            m_connections.erase(it);
            if (m_onConnect) {
                m_onConnect(sink.get(), false);
            }
            // Must leave the loop here: erase has invalidated the iterator, and the handler may
            // have changed the list further.
            return S_OK;
        }
    }
    return CONNECT_E_NOCONNECTION;
}

// The copied entries hold their own references, so a sink disconnected meanwhile stays alive until
// the enumerator goes.
HRESULT TConnectionPoint::EnumConnections(IEnumConnections** enumerator)
{
    if (!enumerator) {
        return E_POINTER;
    }
    *enumerator = makeComObject<TEnumConnections>(m_connections).detach();
    return S_OK;
}

// Lets fire, which walks a copy of the list, skip a sink that an earlier sink's handler has
// disconnected during the same event.
bool TConnectionPoint::isConnected(std::uint32_t cookie) const
{
    for (const ConnectData& connection : m_connections) {
        if (connection.cookie == cookie) {
            return true;
        }
    }
    return false;
}

void TConnectionPoint::clear()
{
    // The member list is empty before the first sink is released at the end of the function, so a
    // release that calls back finds no connections. The connect handler is not told.
    std::vector<ConnectData> dropped;
    dropped.swap(m_connections);
}

// Only stores the pointer, so it can run while the controller is still under construction.
TConnectionPoints::TConnectionPoints(IUnknown* controller)
    : m_controller(controller)
{
}

TConnectionPoints::~TConnectionPoints() = default;

TConnectionPoint& TConnectionPoints::createConnectionPoint(const IID& iid, ConnectionKind kind, ConnectEvent onConnect)
{
    // Each point is allocated separately, so the returned reference stays valid when the vector
    // grows.
    m_points.push_back(std::make_unique<TConnectionPoint>(*this, iid, kind, std::move(onConnect)));
    return *m_points.back();
}

// Returns the point without adding a reference; with two points for one interface, the one created
// first is found.
TConnectionPoint* TConnectionPoints::find(const IID& iid) const
{
    for (const auto& point : m_points) {
        if (point->connectionInterface() == iid) {
            return point.get();
        }
    }
    return nullptr;
}

HRESULT TConnectionPoints::EnumConnectionPoints(IEnumConnectionPoints** enumerator)
{
    if (!enumerator) {
        return E_POINTER;
    }
    std::vector<ComPtr<IConnectionPoint>> points;
    for (const auto& point : m_points) {
        // Each entry adds a reference that lands on the controller, so the source outlives the
        // enumerator: three points mean three references.
        points.emplace_back(point.get());
    }
    *enumerator = makeComObject<TEnumConnectionPoints>(std::move(points)).detach();
    return S_OK;
}

HRESULT TConnectionPoints::FindConnectionPoint(const IID& iid, IConnectionPoint** point)
{
    if (!point) {
        return E_POINTER;
    }
    *point = nullptr;
    TConnectionPoint* found = find(iid);
    if (!found) {
        return CONNECT_E_NOCONNECTION;
    }
    // find added no reference, so the caller's is added here and must be released through the
    // point.
    found->AddRef();
    *point = found;
    return S_OK;
}
