#pragma once

// Connection points: how an object raises events to the sinks its clients
// connect. An event source lists IConnectionPointContainer among its
// interfaces, embeds a TConnectionPoints and creates a point per event interface:
//
//   class TSource : public TComObject<ISource, IConnectionPointContainer> {
//   public:
//       TSource() { m_events = &m_points.createConnectionPoint(ISourceEvents::iid()); }
//       TV_CONNECTION_POINT_CONTAINER(m_points)
//       void changed() { m_events->fire<ISourceEvents>([](ISourceEvents* sink) { return sink->Changed(); }); }
//   private:
//       TConnectionPoints m_points {unknown()};
//       TConnectionPoint* m_events;
//   };
//
// A client finds the point, connects its sink with Advise and gets a cookie,
// unique in the process and never 0, that Unadvise takes back. The points are
// part of their source: their references are the source's.

#include "platform/com/ComBase.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

struct IConnectionPointContainer;
struct IConnectionPoint;

struct ConnectData
{
    ComPtr<IUnknown> sink;
    std::uint32_t cookie = 0;
};

struct IEnumConnections : IUnknown
{
    TV_INTERFACE_IID("{B196B287-BAB4-101A-B69C-00AA00341D07}")

    // Copies up to count connections; S_FALSE when fewer were left.
    virtual HRESULT Next(std::uint32_t count, ConnectData* connections, std::uint32_t* fetched) = 0;
    virtual HRESULT Skip(std::uint32_t count) = 0;
    virtual HRESULT Reset() = 0;
    virtual HRESULT Clone(IEnumConnections** enumerator) = 0;
};

struct IEnumConnectionPoints : IUnknown
{
    TV_INTERFACE_IID("{B196B285-BAB4-101A-B69C-00AA00341D07}")

    // Hands out up to count points, each with a reference; S_FALSE when fewer were left.
    virtual HRESULT Next(std::uint32_t count, IConnectionPoint** points, std::uint32_t* fetched) = 0;
    virtual HRESULT Skip(std::uint32_t count) = 0;
    virtual HRESULT Reset() = 0;
    virtual HRESULT Clone(IEnumConnectionPoints** enumerator) = 0;
};

struct IConnectionPoint : IUnknown
{
    TV_INTERFACE_IID("{B196B286-BAB4-101A-B69C-00AA00341D07}")

    virtual HRESULT GetConnectionInterface(IID* iid) = 0;
    virtual HRESULT GetConnectionPointContainer(IConnectionPointContainer** container) = 0;
    // CONNECT_E_CANNOTCONNECT when the sink does not answer the event
    // interface, CONNECT_E_ADVISELIMIT when a single-sink point is taken.
    virtual HRESULT Advise(IUnknown* sink, std::uint32_t* cookie) = 0;
    // CONNECT_E_NOCONNECTION for a cookie this point did not hand out or already took back.
    virtual HRESULT Unadvise(std::uint32_t cookie) = 0;
    virtual HRESULT EnumConnections(IEnumConnections** enumerator) = 0;
};

struct IConnectionPointContainer : IUnknown
{
    TV_INTERFACE_IID("{B196B284-BAB4-101A-B69C-00AA00341D07}")

    virtual HRESULT EnumConnectionPoints(IEnumConnectionPoints** enumerator) = 0;
    // CONNECT_E_NOCONNECTION when the object raises no such events.
    virtual HRESULT FindConnectionPoint(const IID& iid, IConnectionPoint** point) = 0;
};

enum class ConnectionKind {
    Single, // one sink at a time
    Multiple,
};

// Told when a sink connects (connecting true, the sink as the event
// interface) and when it disconnects.
using ConnectEvent = std::function<void(IUnknown* sink, bool connecting)>;

class TConnectionPoints;

class TConnectionPoint final : public IConnectionPoint
{
public:
    TConnectionPoint(TConnectionPoints& container, const IID& iid, ConnectionKind kind, ConnectEvent onConnect);
    ~TConnectionPoint() override;

    HRESULT QueryInterface(const IID& iid, void** object) override;
    std::uint32_t AddRef() override;
    std::uint32_t Release() override;

    HRESULT GetConnectionInterface(IID* iid) override;
    HRESULT GetConnectionPointContainer(IConnectionPointContainer** container) override;
    HRESULT Advise(IUnknown* sink, std::uint32_t* cookie) override;
    HRESULT Unadvise(std::uint32_t cookie) override;
    HRESULT EnumConnections(IEnumConnections** enumerator) override;

    const IID& connectionInterface() const { return m_iid; }
    int count() const { return int(m_connections.size()); }
    bool isConnected(std::uint32_t cookie) const;
    // The sinks connected now, each as the event interface.
    std::vector<ConnectData> connections() const { return m_connections; }

    // Calls every sink connected when the event starts and still connected
    // when its turn comes, as the event interface I (which must be the
    // point's). Every sink is told even when one fails; the first failure is the result.
    template<class I, class Call> HRESULT fire(Call call) const
    {
        HRESULT result = S_OK;
        for (const ConnectData& connection : connections()) {
            if (!isConnected(connection.cookie)) {
                continue;
            }
            const HRESULT hr = call(static_cast<I*>(connection.sink.get()));
            if (FAILED(hr) && SUCCEEDED(result)) {
                result = hr;
            }
        }
        return result;
    }

    // Drops every sink, for a source that goes away before its clients said goodbye.
    void clear();

private:
    TConnectionPoints& m_container;
    IID m_iid;
    ConnectionKind m_kind;
    ConnectEvent m_onConnect;
    std::vector<ConnectData> m_connections;
};

class TConnectionPoints
{
public:
    // controller is the object that embeds the container and answers
    // IConnectionPointContainer; it owns the container, which holds no reference to it.
    explicit TConnectionPoints(IUnknown* controller);
    ~TConnectionPoints();
    TConnectionPoints(const TConnectionPoints&) = delete;
    TConnectionPoints& operator=(const TConnectionPoints&) = delete;

    TConnectionPoint& createConnectionPoint(
        const IID& iid, ConnectionKind kind = ConnectionKind::Multiple, ConnectEvent onConnect = {});
    TConnectionPoint* find(const IID& iid) const;
    IUnknown* controller() const { return m_controller; }

    HRESULT EnumConnectionPoints(IEnumConnectionPoints** enumerator);
    HRESULT FindConnectionPoint(const IID& iid, IConnectionPoint** point);

private:
    IUnknown* m_controller;
    std::vector<std::unique_ptr<TConnectionPoint>> m_points;
};

// The two members of IConnectionPointContainer, forwarded to a TConnectionPoints member.
#define TV_CONNECTION_POINT_CONTAINER(points)                                                                          \
    HRESULT EnumConnectionPoints(IEnumConnectionPoints** enumerator) override                                          \
    {                                                                                                                  \
        return (points).EnumConnectionPoints(enumerator);                                                              \
    }                                                                                                                  \
    HRESULT FindConnectionPoint(const IID& iid, IConnectionPoint** point) override                                     \
    {                                                                                                                  \
        return (points).FindConnectionPoint(iid, point);                                                               \
    }
