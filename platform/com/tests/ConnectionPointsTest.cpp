/*
 * Exercises event connections between a source object and its sinks. A TSource sets up one
 * connection point for ISourceEvents; a test reaches it through the container interface, hands it
 * sinks with Advise, raises an event with changed and looks at what the TSink objects recorded.
 * The cookie that Advise writes is the key for ending that connection with Unadvise. Several tests
 * also compare reference and object counts, so the places where a pointer is dropped are part of
 * what they check.
 */
#include "platform/com/ConnectionPoints.h"
#include "platform/com/ComObj.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

struct ISourceEvents : IUnknown
{
    TV_INTERFACE_IID("{E0000001-0000-0000-0000-000000000001}")
    virtual HRESULT Changed(std::int32_t value) = 0;
};

struct IOtherEvents : IUnknown
{
    TV_INTERFACE_IID("{E0000001-0000-0000-0000-000000000002}")
};

struct ISource : IUnknown
{
    TV_INTERFACE_IID("{E0000001-0000-0000-0000-000000000003}")
};

// The kind and the callback are handed on to the connection point, so a test picks the sink limit
// and may listen for connections; the defaults give many sinks and no listener.
class TSource : public TComObject<ISource, IConnectionPointContainer>
{
public:
    explicit TSource(ConnectionKind kind = ConnectionKind::Multiple, ConnectEvent onConnect = {})
    {
        // Keeps the address of the point that m_points has just made. Both members are initialised
        // before the constructor body runs, so the null given to m_events cannot overwrite it.
        m_events = &m_points.createConnectionPoint(ISourceEvents::iid(), kind, std::move(onConnect));
    }

    TV_CONNECTION_POINT_CONTAINER(m_points)

    HRESULT changed(std::int32_t value)
    {
        // fire hands the lambda a sink already typed as ISourceEvents, and what the sinks return
        // shapes the status that comes back: a sink answering E_FAIL makes changed return E_FAIL.
        return m_events->fire<ISourceEvents>([value](ISourceEvents* sink) { return sink->Changed(value); });
    }

    // Built with this object's own IUnknown, which is how a point can lead back to its source. The
    // base class is constructed before the members, so unknown() may be called here.
    TConnectionPoints m_points {unknown()};
    TConnectionPoint* m_events = nullptr;
};

class TSink : public TComObject<ISourceEvents>
{
public:
    // The value is recorded before the hook runs, so a sink that disconnects itself inside
    // onChanged still shows the event that triggered it.
    HRESULT Changed(std::int32_t value) override
    {
        received.push_back(value);
        if (onChanged) {
            onChanged();
        }
        return result;
    }

    std::vector<std::int32_t> received;
    std::function<void()> onChanged;
    HRESULT result = S_OK;
};

// Answers a different event interface, which makes it a proper COM object that a point for
// ISourceEvents must still turn away.
class TNotASink : public TComObject<IOtherEvents>
{
};

// The container pointer is released on return, so the caller is left with the point's reference
// alone. EXPECT is used because the fatal gtest assertions need a function returning void.
ComPtr<IConnectionPoint> pointOf(TSource* source, const IID& iid = ISourceEvents::iid())
{
    ComPtr<IConnectionPointContainer> container = ComPtr<TSource>(source).query<IConnectionPointContainer>();
    ComPtr<IConnectionPoint> point;
    EXPECT_EQ(container->FindConnectionPoint(iid, point.put()), S_OK);
    return point;
}

TEST(ConnectionPoints, AdviseHandsOutCookiesAndEventsReachTheSinks)
{
    ComPtr<TSource> source = makeComObject<TSource>();
    ComPtr<IConnectionPoint> point = pointOf(source.get());
    ComPtr<TSink> first = makeComObject<TSink>();
    ComPtr<TSink> second = makeComObject<TSink>();
    std::uint32_t firstCookie = 0;
    std::uint32_t secondCookie = 0;
    ASSERT_EQ(point->Advise(first->unknown(), &firstCookie), S_OK);
    ASSERT_EQ(point->Advise(second->unknown(), &secondCookie), S_OK);
    EXPECT_NE(firstCookie, 0u);
    EXPECT_NE(secondCookie, 0u);
    EXPECT_NE(firstCookie, secondCookie);

    EXPECT_EQ(source->changed(7), S_OK);
    EXPECT_EQ(first->received, std::vector<std::int32_t> {7});
    EXPECT_EQ(second->received, std::vector<std::int32_t> {7});

    // From here the two sinks differ: the event 8 reaches second, giving {7, 8}, while first stays
    // at {7}.
    ASSERT_EQ(point->Unadvise(firstCookie), S_OK);
    source->changed(8);
    EXPECT_EQ(first->received, std::vector<std::int32_t> {7});
    // The extra parentheses keep the preprocessor from splitting the macro argument at the comma
    // inside the braces.
    EXPECT_EQ((second->received), (std::vector<std::int32_t> {7, 8}));

    // A cookie is spent once used, and zero is not a cookie at all; both are refused with the same
    // status.
    EXPECT_EQ(point->Unadvise(firstCookie), CONNECT_E_NOCONNECTION);
    EXPECT_EQ(point->Unadvise(0), CONNECT_E_NOCONNECTION);
}

TEST(ConnectionPoints, CookiesAreUniqueAcrossSources)
{
    ComPtr<TSource> a = makeComObject<TSource>();
    ComPtr<TSource> b = makeComObject<TSource>();
    ComPtr<TSink> sink = makeComObject<TSink>();
    std::uint32_t cookieA = 0;
    std::uint32_t cookieB = 0;
    // The point returned by pointOf is released at the end of the statement. The connection lasts
    // regardless, because it belongs to the source, as the isConnected check below shows.
    ASSERT_EQ(pointOf(a.get())->Advise(sink->unknown(), &cookieA), S_OK);
    ASSERT_EQ(pointOf(b.get())->Advise(sink->unknown(), &cookieB), S_OK);
    EXPECT_NE(cookieA, cookieB);
    // A cookie given to the wrong source is refused and leaves the other connection alone.
    EXPECT_EQ(pointOf(a.get())->Unadvise(cookieB), CONNECT_E_NOCONNECTION);
    EXPECT_TRUE(b->m_events->isConnected(cookieB));
}

TEST(ConnectionPoints, SinkMustAnswerTheEventInterface)
{
    ComPtr<TSource> source = makeComObject<TSource>();
    ComPtr<TNotASink> stranger = makeComObject<TNotASink>();
    // Starts at a value other than zero, so the zero found afterwards proves that a refused Advise
    // clears the caller's cookie.
    std::uint32_t cookie = 99;
    EXPECT_EQ(pointOf(source.get())->Advise(stranger->unknown(), &cookie), CONNECT_E_CANNOTCONNECT);
    EXPECT_EQ(cookie, 0u);
    EXPECT_EQ(pointOf(source.get())->Advise(nullptr, &cookie), E_POINTER);
    EXPECT_EQ(source->m_events->count(), 0);
}

TEST(ConnectionPoints, SingleSinkPointRefusesASecondAndTellsOfConnections)
{
    // Declared before the source so that it outlives it: the callback holds a reference to this
    // vector, and second is still connected when the test ends. The sinks are kept as plain
    // pointers for comparison by address.
    std::vector<std::pair<IUnknown*, bool>> notes;
    ComPtr<TSource> source = makeComObject<TSource>(
        ConnectionKind::Single, [&](IUnknown* sink, bool connecting) { notes.emplace_back(sink, connecting); });
    ComPtr<IConnectionPoint> point = pointOf(source.get());
    ComPtr<TSink> first = makeComObject<TSink>();
    ComPtr<TSink> second = makeComObject<TSink>();
    std::uint32_t cookie = 0;
    std::uint32_t refused = 0;
    ASSERT_EQ(point->Advise(first->unknown(), &cookie), S_OK);
    EXPECT_EQ(point->Advise(second->unknown(), &refused), CONNECT_E_ADVISELIMIT);
    ASSERT_EQ(point->Unadvise(cookie), S_OK);
    // Two notes, one for connecting first and one for disconnecting it. The refused Advise of
    // second left no note.
    ASSERT_EQ(notes.size(), 2u);
    EXPECT_EQ(notes[0].first, static_cast<IUnknown*>(static_cast<ISourceEvents*>(first.get())));
    EXPECT_TRUE(notes[0].second);
    EXPECT_FALSE(notes[1].second);
    // Unadvise freed the single place, so the sink refused before is now accepted.
    EXPECT_EQ(point->Advise(second->unknown(), &refused), S_OK);
}

TEST(ConnectionPoints, UnknownEventInterfaceHasNoPoint)
{
    ComPtr<TSource> source = makeComObject<TSource>();
    ComPtr<IConnectionPoint> point;
    EXPECT_EQ(source->FindConnectionPoint(IOtherEvents::iid(), point.put()), CONNECT_E_NOCONNECTION);
    EXPECT_FALSE(point);
}

TEST(ConnectionPoints, PointKnowsItsInterfaceAndContainerAndKeepsTheSourceAlive)
{
    ComPtr<TSource> source = makeComObject<TSource>();
    ComPtr<IConnectionPoint> point = pointOf(source.get());
    IID iid;
    EXPECT_EQ(point->GetConnectionInterface(&iid), S_OK);
    EXPECT_EQ(iid, ISourceEvents::iid());
    ComPtr<IConnectionPointContainer> container;
    EXPECT_EQ(point->GetConnectionPointContainer(container.put()), S_OK);
    // The source has an IUnknown base under each of its two interfaces, so the cast must name one
    // of them; the container interface is the one matching the pointer on the left.
    EXPECT_EQ(static_cast<IUnknown*>(container.get()),
        static_cast<IUnknown*>(static_cast<IConnectionPointContainer*>(source.get())));
    // Released now because this pointer would otherwise keep the source alive past the final count
    // below.
    container = nullptr;

    // Holding a point costs exactly one reference on the source, which is what lets the point
    // outlive the test's own source pointer.
    const std::uint32_t before = source->refCount();
    ComPtr<IConnectionPoint> again = pointOf(source.get());
    EXPECT_EQ(source->refCount(), before + 1);
    again = nullptr;

    // Dropping source changes nothing while point is held; dropping point then destroys the
    // source, and the object count falls by one.
    const std::int32_t objects = comObjectCount();
    source = nullptr;
    EXPECT_EQ(comObjectCount(), objects) << "the point's reference keeps its source";
    point = nullptr;
    EXPECT_EQ(comObjectCount(), objects - 1);
}

TEST(ConnectionPoints, EnumerationListsConnectionsAndPoints)
{
    ComPtr<TSource> source = makeComObject<TSource>();
    ComPtr<IConnectionPoint> point = pointOf(source.get());
    ComPtr<TSink> a = makeComObject<TSink>();
    ComPtr<TSink> b = makeComObject<TSink>();
    std::uint32_t cookieA = 0;
    std::uint32_t cookieB = 0;
    point->Advise(a->unknown(), &cookieA);
    point->Advise(b->unknown(), &cookieB);

    ComPtr<IEnumConnections> connections;
    ASSERT_EQ(point->EnumConnections(connections.put()), S_OK);
    ConnectData data[3];
    std::uint32_t fetched = 0;
    // Asking for three when two exist gives S_FALSE with fetched at 2, so the count and not the
    // status tells how many entries are filled. They come in the order of the Advise calls.
    EXPECT_EQ(connections->Next(3, data, &fetched), S_FALSE);
    ASSERT_EQ(fetched, 2u);
    EXPECT_EQ(data[0].cookie, cookieA);
    EXPECT_EQ(data[1].cookie, cookieB);
    EXPECT_EQ(data[1].sink.get(), static_cast<IUnknown*>(static_cast<ISourceEvents*>(b.get())));

    EXPECT_EQ(connections->Reset(), S_OK);
    // The position is now 1, and the clone starts from there: it yields b's connection and then
    // has nothing left to skip. The fetched pointer may be null when one entry is asked for.
    EXPECT_EQ(connections->Skip(1), S_OK);
    ComPtr<IEnumConnections> clone;
    ASSERT_EQ(connections->Clone(clone.put()), S_OK);
    ConnectData one;
    EXPECT_EQ(clone->Next(1, &one, nullptr), S_OK);
    EXPECT_EQ(one.cookie, cookieB);
    EXPECT_EQ(clone->Skip(1), S_FALSE);

    ComPtr<IEnumConnectionPoints> points;
    ASSERT_EQ(source->EnumConnectionPoints(points.put()), S_OK);
    // Next writes plain pointers that already carry a reference, so attach takes over raw[0]
    // without adding another. A normal ComPtr copy would leak the point.
    IConnectionPoint* raw[2] = {nullptr, nullptr};
    EXPECT_EQ(points->Next(2, raw, &fetched), S_FALSE);
    ASSERT_EQ(fetched, 1u);
    ComPtr<IConnectionPoint> listed = ComPtr<IConnectionPoint>::attach(raw[0]);
    EXPECT_EQ(listed.get(), point.get());
}

TEST(ConnectionPoints, SinksMayDisconnectWhileAnEventIsRaised)
{
    ComPtr<TSource> source = makeComObject<TSource>();
    ComPtr<IConnectionPoint> point = pointOf(source.get());
    ComPtr<TSink> first = makeComObject<TSink>();
    ComPtr<TSink> second = makeComObject<TSink>();
    ComPtr<TSink> third = makeComObject<TSink>();
    std::uint32_t cookies[3] = {};
    point->Advise(first->unknown(), &cookies[0]);
    point->Advise(second->unknown(), &cookies[1]);
    point->Advise(third->unknown(), &cookies[2]);
    // The first leaves and takes the second with it; the third still hears.
    first->onChanged = [&] {
        point->Unadvise(cookies[0]);
        point->Unadvise(cookies[1]);
    };
    // A failing sink does not stop the round: third still gets the event, and the failure is what
    // changed returns. Of three connections two were removed inside the hook, leaving one.
    first->result = E_FAIL;
    EXPECT_EQ(source->changed(1), E_FAIL);
    EXPECT_EQ(first->received.size(), 1u);
    EXPECT_TRUE(second->received.empty());
    EXPECT_EQ(third->received.size(), 1u);
    EXPECT_EQ(source->m_events->count(), 1);
}

TEST(ConnectionPoints, DisconnectedSinkIsReleased)
{
    ComPtr<TSource> source = makeComObject<TSource>();
    ComPtr<TSink> sink = makeComObject<TSink>();
    const std::uint32_t before = sink->refCount();
    std::uint32_t cookie = 0;
    pointOf(source.get())->Advise(sink->unknown(), &cookie);
    EXPECT_EQ(sink->refCount(), before + 1);
    pointOf(source.get())->Unadvise(cookie);
    EXPECT_EQ(sink->refCount(), before);
    // The second half ends the connection by destroying the source instead. The points from
    // pointOf were temporaries, so clearing source drops its last reference and the sink must be
    // released with it.
    pointOf(source.get())->Advise(sink->unknown(), &cookie);
    source = nullptr;
    EXPECT_EQ(sink->refCount(), before);
}

} // namespace
