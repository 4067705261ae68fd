/*
 * Checks that the host's COM objects can be driven by late binding, the way a script drives them.
 * One test asks each class's static dispatch table whether its bindings are complete. The others
 * create real objects and go through IDispatch: a name is resolved to an id, the id is invoked,
 * and the effect is then read back through the C++ object or the returned variant. The last test
 * covers an object that has no such table.
 */
#include "host/core/GisObjsLib.h"

#include "RecordingSink.h"
#include "host/core/Application.h"
#include "host/core/DocToolbars.h"
#include "tests/main/QtPrinters.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

struct TableCheck
{
    const char* name;
    // Both queries are held as callables, so classes with unrelated types fit in one array and no
    // table is touched until the loop calls them.
    std::function<std::size_t()> unbound;
    std::function<int()> strays;
};

template<class T> TableCheck check(const char* name)
{
    return {name, [] { return T::dispatchTable().unboundMembers().size(); },
        [] { return T::dispatchTable().strayBindingCount(); }};
}

// Calls a member by name as a script does.
OleVariant invoke(IDispatch* object, const QString& member, std::uint16_t flags, std::vector<OleVariant> args = {},
    HRESULT expected = S_OK, ExcepInfo* excepInfo = nullptr)
{
    // EXPECT does not leave the helper, so Invoke still runs after a failed lookup; the id starts
    // as DISPID_UNKNOWN rather than as some member's valid id.
    std::int32_t dispId = DISPID_UNKNOWN;
    EXPECT_EQ(object->GetIDsOfNames({member}, &dispId), S_OK) << member.toStdString();
    DispParams params {std::move(args)};
    OleVariant result;
    ExcepInfo info;
    // Without a caller's excepInfo the local one is passed, so a failing member has somewhere to
    // put its details.
    EXPECT_EQ(object->Invoke(dispId, flags, params, &result, excepInfo ? excepInfo : &info, nullptr), expected)
        << member.toStdString();
    return result;
}

} // namespace

TEST(GisObjsLibTest, EveryHostObjectServesEveryMemberOfItsInterfaceByName)
{
    const TableCheck checks[] = {
        check<Application>("Application"),
        check<NamedValues>("NamedValues"),
        check<Project>("Project"),
        check<ProjectMap>("ProjectMap"),
        check<MapWindow>("MapWindow"),
        check<Map>("Map"),
        check<MapContainer>("MapContainer"),
        check<MapModes>("MapModes"),
        check<CustomMapMode>("CustomMapMode"),
        check<DocToolbars>("DocToolbars"),
        check<DocToolbar>("DocToolbar"),
        check<ToolbarPlacement>("ToolbarPlacement"),
        check<Actions>("Actions"),
        check<Action>("Action"),
        check<Menus>("Menus"),
        check<Menu>("Menu"),
        check<MenuItem>("MenuItem"),
    };
    for (const TableCheck& c : checks) {
        // The class name is printed on failure, since the line number is the same for all the
        // classes.
        EXPECT_EQ(c.unbound(), 0u) << c.name;
        EXPECT_EQ(c.strays(), 0) << c.name;
    }
}

TEST(GisObjsLibTest, ApplicationAnswersItsTypeInformation)
{
    const ComPtr<Application> application = makeComObject<Application>();
    std::uint32_t count = 0;
    ASSERT_EQ(application->GetTypeInfoCount(&count), S_OK);
    EXPECT_EQ(count, 1u);
    ComPtr<ITypeInfo> info;
    ASSERT_EQ(application->GetTypeInfo(0, info.put()), S_OK);
    EXPECT_EQ(info->name(), QStringLiteral("IApplication"));
    EXPECT_EQ(info->guid(), IApplication::iid());
    EXPECT_EQ(info->typeLib()->name(), QStringLiteral("GisObjs"));
}

TEST(GisObjsLibTest, ScriptReachesNamedValuesThroughTheApplication)
{
    const ComPtr<Application> application = makeComObject<Application>();
    // The lookup has to succeed with this all-lower-case spelling too.
    const ComPtr<IDispatch> values
        = invoke(application.get(), QStringLiteral("namedvalues"), DISPATCH_PROPERTYGET).toDispatch();
    ASSERT_TRUE(values);
    invoke(values.get(), QStringLiteral("Set"), DISPATCH_METHOD,
        {OleVariant(QStringLiteral("UseTorrevane")), OleVariant(true)});
    // Reading through the C++ accessor shows that the script wrote to the application's own
    // collection, not to a copy.
    EXPECT_TRUE(application->namedValues()->value(QStringLiteral("UseTorrevane")).toBool());
    EXPECT_TRUE(
        invoke(values.get(), QStringLiteral("Exists"), DISPATCH_METHOD, {OleVariant(QStringLiteral("UseTorrevane"))})
            .toBool());
}

TEST(GisObjsLibTest, FailingMemberReportsItsStatusAsAnException)
{
    const ComPtr<Actions> actions = makeComObject<Actions>();
    ExcepInfo info;
    // The empty name is refused, but Invoke itself returns DISP_E_EXCEPTION; the member's own
    // E_INVALIDARG arrives in scode.
    invoke(actions.get(), QStringLiteral("Create"), DISPATCH_METHOD, {OleVariant(QString())}, DISP_E_EXCEPTION, &info);
    EXPECT_EQ(info.scode, E_INVALIDARG);
    EXPECT_EQ(info.source, QStringLiteral("GisObjs.Actions"));
}

TEST(GisObjsLibTest, PropertiesWithArgumentsAndPutsWorkByName)
{
    const ComPtr<DocToolbars> toolbars = makeComObject<DocToolbars>();
    invoke(toolbars.get(), QStringLiteral("Add"), DISPATCH_METHOD);
    const ComPtr<IDispatch> toolbar
        = invoke(toolbars.get(), QStringLiteral("Item"), DISPATCH_PROPERTYGET, {OleVariant(std::int32_t(0))})
              .toDispatch();
    ASSERT_TRUE(toolbar);
    invoke(toolbar.get(), QStringLiteral("Name"), DISPATCH_PROPERTYPUT, {OleVariant(QStringLiteral("Torrevane"))});
    // The new name shows up in the collection, so Item(0) handed out the stored toolbar itself.
    EXPECT_EQ(toolbars->toolbars().first()->name(), QStringLiteral("Torrevane"));
}

TEST(GisObjsLibTest, ObjectWithoutATableAnswersNotImplemented)
{
    const ComPtr<RecordingSink> sink = makeComObject<RecordingSink>();
    // Starts at 1 so that the 0 expected below can only come from the call.
    std::uint32_t count = 1;
    EXPECT_EQ(sink->GetTypeInfoCount(&count), S_OK);
    EXPECT_EQ(count, 0u);
    std::int32_t dispId = 0;
    EXPECT_EQ(sink->GetIDsOfNames({QStringLiteral("Idle")}, &dispId), E_NOTIMPL);
}
