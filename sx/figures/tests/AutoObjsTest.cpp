/*
 * Checks how createAutoObject makes twins through a registered class factory and runs their
 * set-up, and how a document twin accepts and releases an event sink. Two probe classes answer one
 * small interface, described by a type library built in memory, and the fixture's module holds a
 * factory for each. One test runs without the fixture, so that no factory is there for it. The
 * others create a probe and compare its values, the count of live objects or the result codes.
 */
#include "sx/figures/AutoObjs.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

namespace {

struct ITwinProbe : IDispatch
{
    TV_INTERFACE_IID("{5A7E0001-6C1D-4B7E-9C1A-2F0D4E6B8A01}")

    virtual HRESULT get_Value(std::int32_t* value) = 0;
};

struct ITwinProbeEvents : IDispatch
{
    TV_INTERFACE_IID("{5A7E0002-6C1D-4B7E-9C1A-2F0D4E6B8A01}")
};

ComPtr<ITypeLib> probeTypeLib()
{
    // Built once by the lambda called on the spot, then shared by the probe classes and the
    // module. The id 1 declared here must match the one TCProbe binds to get_Value.
    static const ComPtr<ITypeLib> lib = [] {
        TypeLibBuilder builder(QStringLiteral("ProbeLib"),
            QUuid(QStringLiteral("{5A7E0100-6C1D-4B7E-9C1A-2F0D4E6B8A01}")), 1, 0, QStringLiteral("Probe objects"));
        builder.addInterface(QStringLiteral("ITwinProbe"), ITwinProbe::iid(), QStringLiteral("Проба"))
            .propertyGet(1, QStringLiteral("Value"), varInteger);
        builder.addInterface(QStringLiteral("ITwinProbeEvents"), ITwinProbeEvents::iid(), QStringLiteral("События"));
        return builder.build();
    }();
    return lib;
}

// A twin whose set-up fails when told to, as one whose model refuses it.
class TCProbe : public TComAutoObject<TCProbe, ITwinProbe>
{
public:
    static QString autoClassName() { return QStringLiteral("TCProbe"); }
    static const DispatchTable<TCProbe>& dispatchTable()
    {
        static const DispatchTable<TCProbe> table(probeTypeLib(), ITwinProbe::iid(), {dispGet(1, &TCProbe::get_Value)});
        return table;
    }

    explicit TCProbe(bool failInitialize)
        : m_failInitialize(failInitialize)
    {
    }
    HRESULT get_Value(std::int32_t* value) override
    {
        *value = m_value;
        return S_OK;
    }

protected:
    void AutoInitialize() override
    {
        // Throws before m_value is set. The 42 differs from the field's initial 0, so a test that
        // reads it knows the set-up has run.
        if (m_failInitialize) {
            throw Exception(QStringLiteral("Модель недоступна"));
        }
        m_value = 42;
    }

private:
    bool m_failInitialize;
    std::int32_t m_value = 0;
};

class TCDocProbe : public TDocObject<TCDocProbe, ITwinProbe>
{
public:
    static QString autoClassName() { return QStringLiteral("TCDocProbe"); }
    static const DispatchTable<TCDocProbe>& dispatchTable()
    {
        // The binding list is empty because the test calls get_Value on this class directly and
        // not by name.
        static const DispatchTable<TCDocProbe> table(probeTypeLib(), ITwinProbe::iid(), {});
        return table;
    }
    // Makes the connection visible to the test: 1 while a sink is connected, 0 otherwise.
    HRESULT get_Value(std::int32_t* value) override
    {
        *value = eventSink() ? 1 : 0;
        return S_OK;
    }
};

// An event sink that answers the probe's event interface.
class TProbeSink : public TComObject<ITwinProbeEvents>
{
public:
    // Stubs are enough here, since the test connects and disconnects the sink but fires no event.
    HRESULT GetTypeInfoCount(std::uint32_t*) override { return E_NOTIMPL; }
    HRESULT GetTypeInfo(std::uint32_t, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(const QStringList&, std::int32_t*) override { return E_NOTIMPL; }
    HRESULT Invoke(std::int32_t, std::uint16_t, DispParams&, OleVariant*, ExcepInfo*, std::uint32_t*) override
    {
        return E_NOTIMPL;
    }
};

class AutoObjsTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // The factory carries the same name as autoClassName. Its creator passes false, so an
        // object made that way does not fail its set-up.
        m_module.addFactory(QUuid(QStringLiteral("{5A7E0201-6C1D-4B7E-9C1A-2F0D4E6B8A01}")), QStringLiteral("TCProbe"),
            {}, Instancing::Internal, [] { return ComPtr<IUnknown>(makeComObject<TCProbe>(false)->unknown()); });
        // The event interface is given to the factory, not to the class; the sink test looks up
        // its connection point by this interface.
        m_module
            .addFactory(QUuid(QStringLiteral("{5A7E0202-6C1D-4B7E-9C1A-2F0D4E6B8A01}")), QStringLiteral("TCDocProbe"),
                {}, Instancing::Internal, TComClassFactory::creatorOf<TCDocProbe>())
            .setEventIid(ITwinProbeEvents::iid());
    }

    ComModule m_module {QStringLiteral("<in-process>/AutoObjsTest"), probeTypeLib()};
};

TEST(AutoObjsWithoutFactory, CreationFailsNamingTheClass)
{
    try {
        createAutoObject<TCProbe>(false);
        // FAIL records the failure and returns from the test without throwing, so the handler
        // below does not catch it.
        FAIL() << "created without a factory";
    } catch (const EOleError& error) {
        EXPECT_EQ(error.message(), QStringLiteral("Фабрика объектов для класса TCProbe отсутствует"));
    }
}

TEST_F(AutoObjsTest, CreatedTwinServesItsInterface)
{
    ComPtr<TCProbe> twin = createAutoObject<TCProbe>(false);
    EXPECT_EQ(oleGet(twin.get(), QStringLiteral("Value")).toInt(), 42);
}

// A failed set-up used to be swallowed, leaving a half-built twin that looked created.
TEST_F(AutoObjsTest, FailedInitializationFailsTheCreationAndLeavesNoObject)
{
    const std::int32_t before = comObjectCount();
    try {
        createAutoObject<TCProbe>(true);
        FAIL() << "a failed initialization created a twin";
    } catch (const Exception& error) {
        EXPECT_EQ(error.message(), QStringLiteral("Модель недоступна"));
    }
    // An equal count shows that the object begun before the exception was destroyed, not merely
    // that no pointer came back.
    EXPECT_EQ(comObjectCount(), before);
}

TEST_F(AutoObjsTest, DocObjectTakesOneSinkForTheFactorysEvents)
{
    ComPtr<TCDocProbe> doc = createAutoObject<TCDocProbe>();
    ComPtr<IConnectionPointContainer> container = doc.query<IConnectionPointContainer>();
    ASSERT_TRUE(container);
    ComPtr<IConnectionPoint> point;
    ASSERT_EQ(container->FindConnectionPoint(ITwinProbeEvents::iid(), point.put()), S_OK);

    ComPtr<TProbeSink> first = makeComObject<TProbeSink>();
    ComPtr<TProbeSink> second = makeComObject<TProbeSink>();
    std::uint32_t cookie = 0;
    ASSERT_EQ(point->Advise(first->unknown(), &cookie), S_OK);
    std::int32_t connected = 0;
    doc->get_Value(&connected);
    EXPECT_EQ(connected, 1);
    std::uint32_t secondCookie = 0;
    // One sink fills the point, so the second is refused as long as the first is connected.
    EXPECT_EQ(point->Advise(second->unknown(), &secondCookie), CONNECT_E_ADVISELIMIT);

    ASSERT_EQ(point->Unadvise(cookie), S_OK);
    doc->get_Value(&connected);
    EXPECT_EQ(connected, 0);
    // The object does implement ITwinProbe, but that is not its event interface, so no connection
    // point exists for it.
    EXPECT_EQ(container->FindConnectionPoint(ITwinProbe::iid(), point.put()), CONNECT_E_NOCONNECTION);
}

} // namespace
