/*
 * Checks how hostCall turns methods that return an HRESULT and write through a trailing pointer
 * into calls that return the value or throw EOleSysError. Two in-memory fakes receive the calls:
 * Project hands out its embedded Values, which holds one name and value and a readable reference
 * count. The tests look at the result, the fake's state or the thrown status. Result types are
 * checked by static_assert, so a wrong one stops the build instead of failing a run.
 */
#include "host/api/HostCalls.h"

#include "host/api/_GisObjs_TLB.h"

#include <gtest/gtest.h>

#include <type_traits>

namespace {

// The least INamedValues and IProject for calls to land on.
class Values : public INamedValues
{
public:
    HRESULT QueryInterface(const IID&, void** object) override
    {
        *object = nullptr;
        return E_NOINTERFACE;
    }
    std::uint32_t AddRef() override { return ++refCount; }
    // Only counts and never deletes, because the object lives on a test's stack or inside Project.
    std::uint32_t Release() override { return --refCount; }
    HRESULT GetTypeInfoCount(std::uint32_t*) override { return E_NOTIMPL; }
    HRESULT GetTypeInfo(std::uint32_t, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(const QStringList&, std::int32_t*) override { return E_NOTIMPL; }
    HRESULT Invoke(std::int32_t, std::uint16_t, DispParams&, OleVariant*, ExcepInfo*, std::uint32_t*) override
    {
        return E_NOTIMPL;
    }

    // A name other than the last one set still succeeds and gives a default OleVariant.
    HRESULT Get(const QString& name, OleVariant* value) override
    {
        *value = name == lastName ? lastValue : OleVariant();
        return S_OK;
    }
    HRESULT Set(const QString& name, const OleVariant& value) override
    {
        // Refusing an empty name before anything is stored gives the tests a failing status on
        // demand.
        if (name.isEmpty()) {
            return E_INVALIDARG;
        }
        lastName = name;
        lastValue = value;
        return S_OK;
    }
    HRESULT Exists(const QString& name, bool* exists) override
    {
        *exists = name == lastName;
        return S_OK;
    }

    // Starts at 1 for the owner, so one outside reference reads as 2.
    std::uint32_t refCount = 1;
    QString lastName;
    OleVariant lastValue;
};

class Project : public IProject
{
public:
    HRESULT QueryInterface(const IID&, void** object) override
    {
        *object = nullptr;
        return E_NOINTERFACE;
    }
    // The count is fixed because the test's stack frame, not references, decides the lifetime.
    std::uint32_t AddRef() override { return 2; }
    std::uint32_t Release() override { return 1; }
    HRESULT GetTypeInfoCount(std::uint32_t*) override { return E_NOTIMPL; }
    HRESULT GetTypeInfo(std::uint32_t, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(const QStringList&, std::int32_t*) override { return E_NOTIMPL; }
    HRESULT Invoke(std::int32_t, std::uint16_t, DispParams&, OleVariant*, ExcepInfo*, std::uint32_t*) override
    {
        return E_NOTIMPL;
    }

    HRESULT Subscribe(IUnknown*, std::int32_t* cookie) override
    {
        *cookie = 41;
        return S_OK;
    }
    HRESULT Unsubscribe(std::int32_t) override { return CONNECT_E_NOCONNECTION; }
    HRESULT get_NamedValues(INamedValues** result) override
    {
        // The returned pointer carries its own reference, which the receiver must release.
        values.AddRef();
        *result = &values;
        return S_OK;
    }

    Values values;
};

} // namespace

TEST(HostCallsTest, TrailingPointerArgumentBecomesTheResult)
{
    Project project;
    // Subscribe takes two parameters but gets one here, so hostCall provides the cookie's storage
    // and returns the 41 written there.
    const std::int32_t cookie = hostCall(&project, &IProject::Subscribe, nullptr);
    EXPECT_EQ(cookie, 41);
    static_assert(std::is_same_v<decltype(hostCall(&project, &IProject::Subscribe, nullptr)), std::int32_t>);
}

TEST(HostCallsTest, InterfaceResultComesBackOwnedByAComPtr)
{
    Project project;
    {
        const ComPtr<INamedValues> values = hostCall(&project, &IProject::get_NamedValues);
        EXPECT_EQ(values.get(), &project.values);
        EXPECT_EQ(project.values.refCount, 2u);
    }
    // Leaving the inner scope destroyed the ComPtr, taking the count from 2 back to 1.
    EXPECT_EQ(project.values.refCount, 1u);
}

TEST(HostCallsTest, CallWithEveryArgumentGivenReturnsNothing)
{
    Values values;
    // decltype does not run the call, so the empty name never reaches Set.
    static_assert(std::is_void_v<decltype(hostCall(&values, &INamedValues::Set, QString(), OleVariant()))>);
    hostCall(&values, &INamedValues::Set, QStringLiteral("UseTorrevane"), OleVariant(true));
    EXPECT_TRUE(hostCall(&values, &INamedValues::Exists, QStringLiteral("UseTorrevane")));
    EXPECT_TRUE(hostCall(&values, &INamedValues::Get, QStringLiteral("UseTorrevane")).toBool());
}

TEST(HostCallsTest, FailedStatusRaisesWithTheStatus)
{
    Project project;
    try {
        hostCall(&project, &IProject::Unsubscribe, 7);
        // Reached only if hostCall returns normally despite the failed status.
        FAIL() << "no exception";
    } catch (const EOleSysError& e) {
        EXPECT_EQ(e.errorCode(), CONNECT_E_NOCONNECTION);
    }
    Values values;
    // With no result to return, the failure must still surface as an exception.
    EXPECT_THROW(hostCall(&values, &INamedValues::Set, QString(), OleVariant()), EOleSysError);
}

TEST(HostCallsTest, CallOnNullObjectRaisesInsteadOfCrashing)
{
    const ComPtr<IProject> none;
    try {
        // No object exists to produce a status, so E_POINTER has to come from hostCall itself.
        hostCall(none, &IProject::get_NamedValues);
        FAIL() << "no exception";
    } catch (const EOleSysError& e) {
        EXPECT_EQ(e.errorCode(), E_POINTER);
    }
}

TEST(HostCallsTest, MemberOfABaseInterfaceIsCalledThroughTheDerived)
{
    // IGraphicLayer extends IVectorLayer extends IMapLayer: a member of the
    // base is called on the derived pointer.
    static_assert(std::is_base_of_v<IMapLayer, IGraphicLayer>);
    static_assert(std::is_same_v<IGraphicLayer::Base, IVectorLayer>);
    static_assert(std::is_same_v<IVectorLayer::Base, IMapLayer>);
    using Call = decltype(hostCall(static_cast<IGraphicLayer*>(nullptr), &IMapLayer::get_Visible));
    // The call is only named inside decltype, so the null pointer is never used.
    static_assert(std::is_same_v<Call, bool>);
}
