/*
 * Checks how a list of COM event sinks hands out cookies, owns its sinks and delivers events,
 * including when sinks join or leave in the middle of a delivery. The tests subscribe recording
 * sinks, fire Idle through one helper and read back what each sink logged. Ownership is observed
 * from outside, by comparing reference counts taken with a second helper before and after an
 * operation. Each test builds its own lists and sinks.
 */
#include "host/core/SinkList.h"

#include "RecordingSink.h"
#include "host/core/NamedValues.h"

#include "tests/main/QtPrinters.h"

#include <gtest/gtest.h>

#include <set>

namespace {

// COM has no call that reads the count, so one reference is taken and dropped: with one holder
// AddRef makes 2 and Release returns 1. Only differences between two readings are compared.
std::uint32_t refCount(IUnknown* object)
{
    object->AddRef();
    return object->Release();
}

// Passes on the result of fire, which the tests expect to be S_OK when the sinks succeed and
// E_FAIL when one fails.
HRESULT tellIdle(SinkList<IApplicationEvents>& sinks)
{
    return sinks.fire([](IApplicationEvents* sink) { return sink->Idle(); });
}

} // namespace

TEST(SinkListTest, CookiesAreNonZeroAndUniqueAcrossLists)
{
    const ComPtr<RecordingSink> sink = makeComObject<RecordingSink>();
    SinkList<IApplicationEvents> first;
    SinkList<IProjectEvents> second;
    std::set<std::int32_t> cookies;
    for (int i = 0; i < 3; ++i) {
        std::int32_t a = 0;
        std::int32_t b = 0;
        ASSERT_EQ(first.subscribe(sink->unknown(), &a), S_OK);
        ASSERT_EQ(second.subscribe(sink->unknown(), &b), S_OK);
        cookies.insert(a);
        cookies.insert(b);
    }
    // Three rounds over two lists give six cookies, and the set would shrink below six if any
    // value came twice.
    EXPECT_EQ(cookies.size(), 6u);
    EXPECT_EQ(cookies.count(0), 0u);
}

TEST(SinkListTest, SinkWithoutTheEventInterfaceIsRefused)
{
    const ComPtr<NamedValues> notASink = makeComObject<NamedValues>();
    SinkList<IApplicationEvents> sinks;
    // Starts at -1 so that the 0 expected below can only have been written by the refused
    // subscribe.
    std::int32_t cookie = -1;
    EXPECT_EQ(sinks.subscribe(notASink->unknown(), &cookie), CONNECT_E_CANNOTCONNECT);
    EXPECT_EQ(cookie, 0);
    EXPECT_EQ(sinks.count(), 0);
    EXPECT_EQ(sinks.subscribe(nullptr, &cookie), E_POINTER);
}

TEST(SinkListTest, UnknownCookieIsRefusedAndTakesNothing)
{
    const ComPtr<RecordingSink> sink = makeComObject<RecordingSink>();
    SinkList<IApplicationEvents> mine;
    SinkList<IApplicationEvents> other;
    std::int32_t cookie = 0;
    std::int32_t otherCookie = 0;
    mine.subscribe(sink->unknown(), &cookie);
    other.subscribe(sink->unknown(), &otherCookie);
    // A cookie of another list must not match by chance, which is why cookies have to differ
    // across lists.
    EXPECT_EQ(mine.unsubscribe(otherCookie), CONNECT_E_NOCONNECTION);
    EXPECT_EQ(mine.unsubscribe(0), CONNECT_E_NOCONNECTION);
    EXPECT_EQ(mine.count(), 1);
    EXPECT_EQ(mine.unsubscribe(cookie), S_OK);
    EXPECT_EQ(mine.unsubscribe(cookie), CONNECT_E_NOCONNECTION);
}

TEST(SinkListTest, SubscribingTwiceDeliversTwiceUntilEachCookieIsBack)
{
    const ComPtr<RecordingSink> sink = makeComObject<RecordingSink>();
    SinkList<IApplicationEvents> sinks;
    std::int32_t first = 0;
    std::int32_t second = 0;
    sinks.subscribe(sink->unknown(), &first);
    sinks.subscribe(sink->unknown(), &second);
    EXPECT_NE(first, second);
    tellIdle(sinks);
    EXPECT_EQ(sink->events.size(), 2);
    sinks.unsubscribe(second);
    tellIdle(sinks);
    // Two deliveries from the first event plus one from the remaining subscription make 3.
    EXPECT_EQ(sink->events.size(), 3);
}

TEST(SinkListTest, HoldsAReferenceWhileSubscribed)
{
    const ComPtr<RecordingSink> sink = makeComObject<RecordingSink>();
    SinkList<IApplicationEvents> sinks;
    const std::uint32_t before = refCount(sink->unknown());
    std::int32_t cookie = 0;
    sinks.subscribe(sink->unknown(), &cookie);
    EXPECT_EQ(refCount(sink->unknown()), before + 1);
    sinks.unsubscribe(cookie);
    EXPECT_EQ(refCount(sink->unknown()), before);
}

TEST(SinkListTest, EverySinkHearsTheEventWhenOneFails)
{
    const ComPtr<RecordingSink> failing = makeComObject<RecordingSink>();
    const ComPtr<RecordingSink> healthy = makeComObject<RecordingSink>();
    // The failing sink is subscribed first: a delivery that stopped at the first error would leave
    // the healthy one without its event.
    failing->failing = QStringLiteral("Idle");
    SinkList<IApplicationEvents> sinks;
    std::int32_t cookie = 0;
    sinks.subscribe(failing->unknown(), &cookie);
    sinks.subscribe(healthy->unknown(), &cookie);
    EXPECT_EQ(tellIdle(sinks), E_FAIL);
    EXPECT_EQ(failing->events, QStringList {QStringLiteral("Idle")});
    EXPECT_EQ(healthy->events, QStringList {QStringLiteral("Idle")});
}

TEST(SinkListTest, SinkUnsubscribedDuringAnEventIsNotCalledLater)
{
    const ComPtr<RecordingSink> first = makeComObject<RecordingSink>();
    const ComPtr<RecordingSink> second = makeComObject<RecordingSink>();
    SinkList<IApplicationEvents> sinks;
    std::int32_t firstCookie = 0;
    std::int32_t secondCookie = 0;
    sinks.subscribe(first->unknown(), &firstCookie);
    sinks.subscribe(second->unknown(), &secondCookie);
    // Runs inside the first sink's Idle, while the list is still delivering, so the second sink
    // leaves before its turn.
    first->hook = [&](const QString&) { sinks.unsubscribe(secondCookie); };
    EXPECT_EQ(tellIdle(sinks), S_OK);
    EXPECT_EQ(first->events.size(), 1);
    EXPECT_TRUE(second->events.isEmpty());
}

TEST(SinkListTest, SinkSubscribedDuringAnEventHearsTheNextOne)
{
    const ComPtr<RecordingSink> first = makeComObject<RecordingSink>();
    const ComPtr<RecordingSink> late = makeComObject<RecordingSink>();
    SinkList<IApplicationEvents> sinks;
    std::int32_t cookie = 0;
    sinks.subscribe(first->unknown(), &cookie);
    first->hook = [&](const QString&) {
        std::int32_t lateCookie = 0;
        sinks.subscribe(late->unknown(), &lateCookie);
        first->hook = nullptr;
    };
    tellIdle(sinks);
    // The sink joined during this very event, so it has heard nothing yet; the next Idle brings
    // its count to 1.
    EXPECT_TRUE(late->events.isEmpty());
    tellIdle(sinks);
    EXPECT_EQ(late->events.size(), 1);
}

TEST(SinkListTest, SinkThatUnsubscribesItselfLivesToTheEndOfTheCall)
{
    SinkList<IApplicationEvents> sinks;
    std::int32_t cookie = 0;
    // A plain pointer, since a ComPtr kept here would be a second reference and would keep the
    // sink alive by itself.
    RecordingSink* sink = nullptr;
    {
        const ComPtr<RecordingSink> created = makeComObject<RecordingSink>();
        sink = created.get();
        sinks.subscribe(sink->unknown(), &cookie);
    }
    // The list holds the only reference: without one of the event's own the
    // sink would be freed under its own handler.
    sink->hook = [&](const QString&) {
        sinks.unsubscribe(cookie);
        // Touches the sink's own member after the list has let go of it, which needs the sink to
        // be still alive.
        sink->events.append(QStringLiteral("after"));
    };
    EXPECT_EQ(tellIdle(sinks), S_OK);
    // Only the list is examined from here on, because the sink may be gone once the event has
    // returned.
    EXPECT_EQ(sinks.count(), 0);
}

TEST(SinkListTest, AbandonForgetsSinksWithoutReleasingThem)
{
    const ComPtr<RecordingSink> sink = makeComObject<RecordingSink>();
    SinkList<IApplicationEvents> sinks;
    std::int32_t cookie = 0;
    sinks.subscribe(sink->unknown(), &cookie);
    const std::uint32_t subscribed = refCount(sink->unknown());
    sinks.abandon();
    EXPECT_EQ(sinks.count(), 0);
    EXPECT_EQ(refCount(sink->unknown()), subscribed);
    // Gives back the reference that abandon left behind; without it the sink would never be freed.
    sink->Release();
}
