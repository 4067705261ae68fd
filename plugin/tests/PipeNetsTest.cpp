/*
 * Exercises the pipe network from both sides: as scripts see it, through IDispatch with names,
 * identifiers and variants, and as C++ code sees it, through TPipeNet, TPipeNetNode and
 * TPipeNetRib. The type library tests come first and share one table of members with the dispatch
 * tests, so a member's name, identifier and kind are stated once. The PipeNetsTest fixture makes a
 * network at its first use, after a test has had the chance to fill the in-memory registry, and
 * checks at the end that neither parts nor COM objects are left over. Many tests change a part by
 * one route and read it by the other, or keep a plain model beside the network and compare the two
 * after removals, reordering and compacting. The last groups load the COM server to create
 * networks by ProgID and order a large network under a running progress operation.
 */
#include "plugin/PipeNets.h"

#include "ChainNetwork.h"
#include "host/api/HostDialogs.h"
#include "host/core/ScriptHost.h"
#include "platform/com/ClassRegistry.h"
#include "platform/registry/Registry.h"
#include "plugin/PNComServer.h"
#include "plugin/PNPumps.h"
#include "plugin/PNSetup.h"
#include "sx/base/PrgrAbrt.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QPushButton>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

// Fixes the argument at 32 bits, whether it comes from an enumeration, a loop counter or a
// literal, so that the calls below differ only in the value they pass.
OleVariant integer(std::int32_t value)
{
    return OleVariant(value);
}

QString text(const char16_t* value)
{
    return QString::fromUtf16(value);
}

// Gives each test an empty in-memory registry, clean error information and one network made on
// demand. The counts taken in SetUp are compared in TearDown, so a test that keeps a reference
// past its own end, or a network that does not let go of its parts, fails here even if its own
// expectations held.
class PipeNetsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Registry::useMemoryStore();
        clearErrorInfo();
        // The counts cover the whole process, so the test compares against what was there at its
        // start and not against zero.
        m_liveParts = TPipeNetPart::LiveCount();
        m_liveObjects = comObjectCount();
    }
    void TearDown() override
    {
        // Both pointers hold the same network, and it is freed only when the second is cleared.
        // The counts below are meaningful only after that.
        m_net = nullptr;
        m_dispatch = nullptr;
        clearErrorInfo();
        // Nothing of a network outlives its last reference.
        EXPECT_EQ(TPipeNetPart::LiveCount(), m_liveParts);
        EXPECT_EQ(comObjectCount(), m_liveObjects);
    }

    // Makes the network at the first call and not in SetUp, because a network takes its units and
    // the place of its pump catalogue from the registry when it is made. A test that needs other
    // settings writes them first and calls this afterwards.
    TPipeNet& net()
    {
        if (!m_net) {
            m_net = makeComObject<TPipeNet>();
            m_dispatch = m_net.query<IDispatch>();
        }
        return *m_net;
    }
    IDispatch* dispatch()
    {
        // Called for its effect: it makes the network if there is none and fills m_dispatch along
        // with m_net.
        net();
        return m_dispatch.get();
    }

    ComPtr<IDispatch> addNode() { return oleCall(dispatch(), QStringLiteral("AddNode")).toDispatch(); }
    ComPtr<IDispatch> addRib(const ComPtr<IDispatch>& from, const ComPtr<IDispatch>& to, bool allowMany = false)
    {
        // All three arguments are passed each time, as AddRib treats a missing AllowMany as a
        // wrong argument count. The result is a null pointer when the network refuses the pair,
        // for example for nodes of two networks.
        return oleCall(dispatch(), QStringLiteral("AddRib"), {OleVariant(from), OleVariant(to), OleVariant(allowMany)})
            .toDispatch();
    }

    // The message of the script-visible failure of a call.
    template<class Call> QString failureOf(Call call)
    {
        try {
            call();
        } catch (const Exception& e) {
            return e.message();
        }
        // A call that succeeds yields this text instead of failing on the spot, so a comparison
        // with the expected message fails and names the reason, and a test can also state that
        // some failure, whatever its wording, must occur.
        return QStringLiteral("<no failure>");
    }

    ComPtr<TPipeNet> m_net;
    ComPtr<IDispatch> m_dispatch;
    int m_liveParts = 0;
    std::int32_t m_liveObjects = 0;
};

// Tests compare parts by this number where they hold two dispatch pointers that may have been
// obtained in different ways. It is read through the part's own property, so a deleted part makes
// the call throw.
std::int32_t handleOf(const ComPtr<IDispatch>& part)
{
    return oleGet(part.get(), QStringLiteral("Handle")).toInt();
}

// --- The type library --------------------------------------------------------

struct MemberCase
{
    const char* interfaceName;
    const char* member;
    // Unique only within one interface and the ones it derives from: 201 is RibCount on a node and
    // Nodes on a rib. The table therefore has to be searched by interface and member together.
    std::int32_t dispId;
    // 'm' method, 'g' get, 'p' get and put
    char kind;
};

// The single statement of the automation surface, used in three ways: to check that the library
// declares these members and no others, to resolve each name on live objects, and to supply the
// identifiers for the sweep of odd calls. IPipeNet leaves 109 free between Ribs and NodeCount, and
// several tests rely on that number being refused. A member added to an interface needs a row
// here, or the count comparison fails.
const MemberCase memberCases[] = {
    {"IPipeNetPart", "Name", 101, 'p'},
    {"IPipeNetPart", "Owner", 102, 'g'},
    {"IPipeNetPart", "Handle", 103, 'g'},
    {"IPipeNetPart", "Tag", 104, 'p'},
    {"IPipeNetPart", "Delete", 105, 'm'},
    {"IPipeNetPart", "SourceCount", 106, 'g'},
    {"IPipeNetPart", "Sources", 107, 'p'},
    {"IPipeNetPart", "AddSource", 108, 'm'},
    {"IPipeNetPart", "DeleteSource", 109, 'm'},
    {"IPipeNetPart", "ClearSources", 110, 'm'},
    {"IPipeNetNode", "RibCount", 201, 'g'},
    {"IPipeNetNode", "Ribs", 202, 'g'},
    {"IPipeNetNode", "NearNodes", 203, 'g'},
    {"IPipeNetNode", "Pnom", 204, 'p'},
    {"IPipeNetNode", "P", 205, 'g'},
    {"IPipeNetNode", "Height", 206, 'p'},
    {"IPipeNetNode", "Q", 207, 'p'},
    {"IPipeNetNode", "TrySetPnom", 208, 'm'},
    {"IPipeNetRib", "Nodes", 201, 'g'},
    {"IPipeNetRib", "NodeFrom", 202, 'g'},
    {"IPipeNetRib", "NodeTo", 203, 'g'},
    {"IPipeNetRib", "Q", 204, 'g'},
    {"IPipeNetRib", "QFrom", 205, 'g'},
    {"IPipeNetRib", "QTo", 206, 'g'},
    {"IPipeNetRib", "dP", 207, 'g'},
    {"IPipeNetRib", "S", 208, 'g'},
    {"IPipeNetRib", "Pmax", 209, 'p'},
    {"IPipeNetRib", "Pnom", 210, 'p'},
    {"IPipeNetRib", "Qmin", 211, 'p'},
    {"IPipeNetRib", "Qmax", 212, 'p'},
    {"IPipeNetPipe", "R", 301, 'p'},
    {"IPipeNetPipe", "D", 302, 'p'},
    {"IPipeNetPipe", "Length", 303, 'p'},
    {"IPipeNetPipe", "K", 304, 'p'},
    {"IPipeNetPipe", "Material", 305, 'p'},
    {"IPipeNetPipe", "PumpID", 306, 'p'},
    {"IPipeNet", "Setup", 101, 'm'},
    {"IPipeNet", "CalculateMode", 102, 'm'},
    {"IPipeNet", "Clear", 103, 'm'},
    {"IPipeNet", "AddNode", 104, 'm'},
    {"IPipeNet", "FindRib", 105, 'm'},
    {"IPipeNet", "AddRib", 106, 'm'},
    {"IPipeNet", "RibCount", 107, 'g'},
    {"IPipeNet", "Ribs", 108, 'g'},
    {"IPipeNet", "NodeCount", 110, 'g'},
    {"IPipeNet", "Nodes", 111, 'g'},
    {"IPipeNet", "Tag", 112, 'p'},
    {"IPipeNet", "IterationCount", 113, 'g'},
    {"IPipeNet", "IterationLimit", 114, 'p'},
    {"IPipeNet", "CalculationMethod", 115, 'p'},
    {"IPipeNet", "PPrecision", 116, 'p'},
    {"IPipeNet", "MinRibLength", 117, 'p'},
    {"IPipeNet", "MaxRibLength", 118, 'p'},
    {"IPipeNet", "Eps", 119, 'p'},
    {"IPipeNet", "MaxPDifference", 120, 'p'},
    {"IPipeNet", "PressureUnit", 121, 'p'},
    {"IPipeNet", "ConsumptionUnit", 122, 'p'},
    {"IPipeNet", "DiameterUnit", 123, 'p'},
    {"IPipeNet", "LengthUnit", 124, 'p'},
    {"IPipeNet", "RoughnessUnit", 125, 'p'},
    {"IPipeNet", "DeleteNode", 126, 'm'},
    {"IPipeNet", "DeleteRib", 127, 'm'},
    {"IPipeNet", "OrderFromSource", 128, 'm'},
};

// Turns the table's letter into the function descriptions the library must hold. A 'p' member
// yields two, a get and a put under one identifier, and so counts twice in the totals.
std::vector<InvokeKind> kindsOf(char kind)
{
    switch (kind) {
    case 'm':
        return {InvokeKind::Method};
    case 'g':
        return {InvokeKind::PropertyGet};
    default:
        return {InvokeKind::PropertyGet, InvokeKind::PropertyPut};
    }
}

TEST(TorrevaneTypeLibTest, DescribesTheLibrary)
{
    ComPtr<ITypeLib> lib = TorrevaneTypeLib();
    ASSERT_TRUE(lib);
    EXPECT_EQ(lib->name(), QStringLiteral("Torrevane"));
    EXPECT_EQ(lib->guid(), QUuid(QStringLiteral("{77761000-170B-11D7-A13A-0050BF5A903A}")));
    EXPECT_EQ(lib->majorVersion(), 1);
    EXPECT_EQ(lib->minorVersion(), 0);
    EXPECT_EQ(lib->helpString(), QStringLiteral("Brennovik Torrevane Objects 1.0"));
    EXPECT_EQ(TorrevaneTypeLib().get(), lib.get()) << "one library for the module";
}

TEST(TorrevaneTypeLibTest, InterfacesDeclareTheMembersWithTheirIdentifiersAndKinds)
{
    ComPtr<ITypeLib> lib = TorrevaneTypeLib();
    // Counts functions, not names, for comparison with the library's own list. The six properties
    // of IPipeNetPipe can each be read and written, which makes 12.
    std::map<QString, std::size_t> declared;
    for (const MemberCase& c : memberCases) {
        SCOPED_TRACE(std::string(c.interfaceName) + "." + c.member);
        ComPtr<ITypeInfo> info = lib->findType(QLatin1String(c.interfaceName));
        ASSERT_TRUE(info && info->interfaceDesc());
        for (InvokeKind kind : kindsOf(c.kind)) {
            const FuncDesc* function = info->findFunction(c.dispId, kind);
            ASSERT_TRUE(function);
            EXPECT_EQ(function->name, QLatin1String(c.member));
            ++declared[QLatin1String(c.interfaceName)];
        }
        std::int32_t id = 0;
        EXPECT_EQ(info->GetIDsOfNames({QLatin1String(c.member)}, &id), S_OK);
        EXPECT_EQ(id, c.dispId);
    }
    // No member beyond the table.
    for (const auto& [name, count] : declared) {
        // Catches what the loop above cannot: a function present in the library but absent from
        // the table. The list covers an interface's own functions, without those it inherits, so
        // IPipeNetPipe is expected to have 12 and not the rib's as well.
        EXPECT_EQ(lib->findType(name)->interfaceDesc()->functions.size(), count) << name.toStdString();
    }
    // The unused number must stay unused, since scripts compiled against identifiers would
    // otherwise reach a member that the table does not know.
    EXPECT_FALSE(lib->findType(QStringLiteral("IPipeNet"))->hasDispId(109));
}

TEST(TorrevaneTypeLibTest, InterfacesDeriveAsDeclared)
{
    ComPtr<ITypeLib> lib = TorrevaneTypeLib();
    // The chain decides which names an object resolves: a pipe reaches the members of a rib and of
    // a part, while a node has no pipe members. The network stands apart and derives from
    // IDispatch directly.
    const std::pair<const char*, const char*> parents[] = {
        {"IPipeNetPart", "IDispatch"},
        {"IPipeNetNode", "IPipeNetPart"},
        {"IPipeNetRib", "IPipeNetPart"},
        {"IPipeNetPipe", "IPipeNetRib"},
        {"IPipeNet", "IDispatch"},
    };
    for (const auto& [name, parent] : parents) {
        ComPtr<ITypeInfo> info = lib->findType(QLatin1String(name));
        ASSERT_TRUE(info) << name;
        EXPECT_EQ(info->interfaceDesc()->parent, QLatin1String(parent)) << name;
    }
    EXPECT_EQ(lib->findType(QStringLiteral("IPipeNetNode"))->guid(), IPipeNetNode::iid());
    EXPECT_EQ(lib->findType(QStringLiteral("IPipeNet"))->docString(), QStringLiteral("Трубопроводная сеть"));
}

TEST(TorrevaneTypeLibTest, EnumerationsCountFromZeroInTheirOrder)
{
    struct EnumCase
    {
        const char* name;
        // Fills the last digit of the GUID's first group, so 1 gives an identifier starting with
        // 77762001 and 8 one starting with 77762008.
        int guidNumber;
        const char16_t* docString;
        QStringList values;
    };
    const EnumCase cases[] = {
        {"CalculationMethodConstants", 1, u"Методы рассчета", {"cmAuto", "cmTwinStep", "cmUpperRelax", "cmNewton"}},
        {"PipeMaterialConstants", 2, u"Материалы труб",
            {"pmSteel", "pmCastIron", "pmConcrete", "pmPlastic", "pmOldIron"}},
        {"MediaTypeConstants", 3, u"Типы среды",
            {"mtWater", "mtOil", "mtLowPressureGas", "mtMedPressureGas", "mtHighPressureGas", "mtSteam", "mtAir",
                "mtCustom"}},
        {"PressureUnitConstants", 4, u"Единицы измерения давления",
            {"puTechAtmosphere", "puMegapascal", "puKilopascal", "puPascal", "puMillimeterOfWater", "puMeterOfWater",
                "puMillimeterOfMercury"}},
        {"ConsumptionUnitConstants", 5, u"Единицы измерения расхода",
            {"cuMeterPerSecond", "cuMeterPerMinute", "cuMeterPerHour", "cuMeterPerDay", "cuLitrePerSecond"}},
        {"LengthUnitConstants", 6, u"Единицы измерения длины труб",
            {"luMeter", "luMillimeter", "luKilometer", "luCentimeter"}},
        {"DiameterUnitConstants", 7, u"Единицы измерения диаметра", {"duMillimeter", "duCentimeter", "duMeter"}},
        {"RoughnessUnitConstants", 8, u"Единицы измерения шероховатости", {"ruMillimeter", "ruMeter"}},
    };
    ComPtr<ITypeLib> lib = TorrevaneTypeLib();
    for (const EnumCase& c : cases) {
        SCOPED_TRACE(c.name);
        ComPtr<ITypeInfo> info = lib->findType(QLatin1String(c.name));
        ASSERT_TRUE(info && info->enumDesc());
        EXPECT_EQ(info->guid(), QUuid(QStringLiteral("{7776200%1-170B-11D7-A13A-0050BF5A903A}").arg(c.guidNumber)));
        EXPECT_EQ(info->docString(), text(c.docString));
        const auto& values = info->enumDesc()->values;
        // Stops the test on a mismatch, because the loop below uses the library's size to index
        // the expected names.
        ASSERT_EQ(values.size(), std::size_t(c.values.size()));
        for (std::size_t i = 0; i < values.size(); ++i) {
            EXPECT_EQ(values[i].name, c.values[qsizetype(i)]);
            EXPECT_EQ(values[i].value, std::int32_t(i));
        }
    }
    // The C++ enumerations agree.
    EXPECT_EQ(cmNewton, 3);
    EXPECT_EQ(pmOldIron, 4);
    EXPECT_EQ(mtCustom, 7);
    EXPECT_EQ(puMillimeterOfMercury, 6);
    EXPECT_EQ(cuLitrePerSecond, 4);
    EXPECT_EQ(luCentimeter, 3);
    EXPECT_EQ(duMeter, 2);
    EXPECT_EQ(ruMeter, 1);
}

TEST(TorrevaneTypeLibTest, OnlyPipeNetIsCreatable)
{
    ComPtr<ITypeLib> lib = TorrevaneTypeLib();
    std::vector<QString> creatable;
    std::set<QString> classes;
    // Walks the whole library by index instead of looking up known names, so that a further class
    // marked creatable would be found too.
    for (std::uint32_t i = 0; i < lib->GetTypeInfoCount(); ++i) {
        ComPtr<ITypeInfo> info;
        ASSERT_EQ(lib->GetTypeInfo(i, info.put()), S_OK);
        if (const CoClassDesc* coClass = info->coClassDesc()) {
            classes.insert(coClass->name);
            if (coClass->creatable) {
                creatable.push_back(coClass->name);
            }
        }
    }
    EXPECT_EQ(creatable, std::vector<QString> {QStringLiteral("PipeNet")});
    // The parts' classes are declared although clients cannot create them: scripts receive such
    // objects from a network, and the library still describes them.
    EXPECT_EQ(classes,
        (std::set<QString> {"PipeNetPart", "PipeNetNode", "PipeNetRib", "PipeNetPipe", "PipeNet", "GisAdapter",
            "MapSettings", "LayerSetting", "FeatureSetting"}));
    EXPECT_EQ(lib->findType(QStringLiteral("PipeNet"))->guid(), CLSID_PipeNet());
}

// --- Dispatch ------------------------------------------------------------------

TEST_F(PipeNetsTest, EveryInterfaceResolvesItsNamesAndAnswersByIdentifier)
{
    // One rib between two nodes gives an element 0 to the lists read below: the network's Nodes
    // and Ribs, the node's Ribs and NearNodes, and the rib's Nodes.
    ComPtr<IDispatch> node = addNode();
    ComPtr<IDispatch> rib = addRib(node, addNode());
    // An object appears under each interface it answers. The rib stands under four rows' worth of
    // members through three interfaces, as one object serves the part, rib and pipe members alike.
    const std::map<QString, std::vector<IDispatch*>> objects {
        {QStringLiteral("IPipeNetPart"), {node.get(), rib.get()}},
        {QStringLiteral("IPipeNetNode"), {node.get()}},
        {QStringLiteral("IPipeNetRib"), {rib.get()}},
        {QStringLiteral("IPipeNetPipe"), {rib.get()}},
        {QStringLiteral("IPipeNet"), {dispatch()}},
    };
    for (const MemberCase& c : memberCases) {
        for (IDispatch* object : objects.at(QLatin1String(c.interfaceName))) {
            SCOPED_TRACE(std::string(c.interfaceName) + "." + c.member);
            std::int32_t id = 0;
            // The name is given in capitals to show that lookup ignores case, as script languages
            // without case expect. RibCount has to resolve from RIBCOUNT to the same number.
            EXPECT_EQ(object->GetIDsOfNames({QString::fromLatin1(c.member).toUpper()}, &id), S_OK);
            EXPECT_EQ(id, c.dispId);
            // Every get answers by its identifier; indexed ones with index 0.
            if (c.kind != 'm') {
                const FuncDesc* get = nullptr;
                ComPtr<ITypeInfo> info;
                object->GetTypeInfo(0, info.put());
                get = info->findFunction(c.dispId, InvokeKind::PropertyGet);
                ASSERT_TRUE(get);
                if (QLatin1String(c.member) == QLatin1String("Sources")) {
                    continue; // empty until a source is added
                }
                DispParams params;
                // A get that declares a parameter is an indexed one, such as Ribs; a plain one
                // such as Name takes none and is called with an empty list.
                if (!get->params.empty()) {
                    params.args.push_back(integer(0));
                }
                OleVariant result;
                EXPECT_EQ(object->Invoke(c.dispId, DISPATCH_PROPERTYGET, params, &result, nullptr, nullptr), S_OK);
            }
        }
    }
}

TEST_F(PipeNetsTest, AnUnknownNameOrIdentifierIsRefused)
{
    std::int32_t id = 0;
    EXPECT_EQ(dispatch()->GetIDsOfNames({QStringLiteral("Solve")}, &id), DISP_E_UNKNOWNNAME);
    // Length belongs to the pipe interface. A node shares only the part's members with a pipe, so
    // the name must not resolve there.
    EXPECT_EQ(addNode()->GetIDsOfNames({QStringLiteral("Length")}, &id), DISP_E_UNKNOWNNAME);
    DispParams params;
    OleVariant result;
    // Called as method and get at once, so that the refusal is for the identifier and not for the
    // kind of call.
    EXPECT_EQ(dispatch()->Invoke(109, DISPATCH_METHOD | DISPATCH_PROPERTYGET, params, &result, nullptr, nullptr),
        DISP_E_MEMBERNOTFOUND);
    // A get-only property cannot be put.
    DispParams put {{integer(5)}};
    EXPECT_EQ(dispatch()->Invoke(110, DISPATCH_PROPERTYPUT, put, nullptr, nullptr, nullptr), DISP_E_MEMBERNOTFOUND);
}

TEST_F(PipeNetsTest, WrongArgumentsGiveTheDispatchErrors)
{
    // Both nodes and the rib are live, so each refusal below comes from the argument under test
    // and not from a missing part.
    ComPtr<IDispatch> a = addNode();
    ComPtr<IDispatch> b = addNode();
    ComPtr<IDispatch> rib = addRib(a, b);
    struct Case
    {
        const char* what;
        IDispatch* object;
        std::int32_t dispId;
        std::uint16_t flags;
        std::vector<OleVariant> args;
        HRESULT expected;
        // The position of the argument at fault, counted from 0 in the order of the call: a rib in
        // place of the second node gives 1. A wrong count blames no single argument, and the
        // caller's variable then keeps the value it had.
        std::uint32_t argErr;
    };
    const Case cases[] = {
        {"AddRib without AllowMany", dispatch(), 106, DISPATCH_METHOD, {OleVariant(a), OleVariant(b)},
            DISP_E_BADPARAMCOUNT, 0xFFFFFFFF},
        {"AddNode with an argument", dispatch(), 104, DISPATCH_METHOD, {integer(1)}, DISP_E_BADPARAMCOUNT, 0xFFFFFFFF},
        {"Nodes without index", dispatch(), 111, DISPATCH_PROPERTYGET, {}, DISP_E_BADPARAMCOUNT, 0xFFFFFFFF},
        {"AddRib with a text for a node", dispatch(), 106, DISPATCH_METHOD,
            {OleVariant("узел"), OleVariant(b), OleVariant(false)}, DISP_E_TYPEMISMATCH, 0},
        {"AddRib with a rib for a node", dispatch(), 106, DISPATCH_METHOD,
            {OleVariant(a), OleVariant(rib), OleVariant(false)}, DISP_E_TYPEMISMATCH, 1},
        {"DeleteRib with a node", dispatch(), 127, DISPATCH_METHOD, {OleVariant(a)}, DISP_E_TYPEMISMATCH, 0},
        {"Nodes with a text index", dispatch(), 111, DISPATCH_PROPERTYGET, {OleVariant("первый")}, DISP_E_TYPEMISMATCH,
            0},
        {"Eps put with a text", dispatch(), 119, DISPATCH_PROPERTYPUT, {OleVariant("мало")}, DISP_E_TYPEMISMATCH, 0},
        {"Pnom put with an object", a.get(), 204, DISPATCH_PROPERTYPUT, {OleVariant(b)}, DISP_E_TYPEMISMATCH, 0},
        {"IterationLimit put beyond 32 bits", dispatch(), 114, DISPATCH_PROPERTYPUT,
            {OleVariant(std::int64_t(1) << 40)}, DISP_E_OVERFLOW, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DispParams params {c.args};
        OleVariant result;
        // Set to a value no position can have, which shows whether Invoke wrote to it.
        std::uint32_t argErr = 0xFFFFFFFF;
        EXPECT_EQ(c.object->Invoke(c.dispId, c.flags, params, &result, nullptr, &argErr), c.expected);
        EXPECT_EQ(argErr, c.argErr);
    }
    // None of the refused calls had an effect: no rib was added by the wrong AddRib calls and the
    // existing one was not removed by the wrong DeleteRib.
    EXPECT_EQ(net().RibCount(), 1);
}

// Whatever a script passes to whatever member, the answer is a status: every
// member with every kind of call and argument lists of the wrong count and types.
TEST_F(PipeNetsTest, NoCallOfAnyShapeBringsTheProcessDown)
{
    // Setup opens the settings dialog: without a user its default button answers instead of waiting for one.
    const HostMessageBoxScope noUser([](const HostMessageBox& box) { return box.defaultAnswer(); });
    // The statuses a caller must be ready for. An exception escaping from Invoke would end the
    // test instead of giving one of these, so the list also stands for the rule that failures of
    // members are turned into statuses.
    const HRESULT answers[] = {S_OK, DISP_E_EXCEPTION, DISP_E_MEMBERNOTFOUND, DISP_E_BADPARAMCOUNT, DISP_E_TYPEMISMATCH,
        DISP_E_OVERFLOW, DISP_E_PARAMNOTOPTIONAL, DISP_E_BADVARTYPE};
    // The combined flag is what a caller passes when its syntax does not tell a method without
    // arguments from a property get. The two put kinds are tried on methods and read-only
    // properties as well.
    const std::uint16_t flags[] = {DISPATCH_METHOD, DISPATCH_PROPERTYGET, DISPATCH_METHOD | DISPATCH_PROPERTYGET,
        DISPATCH_PROPERTYPUT, DISPATCH_PROPERTYPUTREF};
    // Starts with identifiers outside the table, among them the gap at 109. As a set it merges
    // numbers that several interfaces share, and each number is then tried on all three targets,
    // so a node also receives the numbers that only a rib or the network knows.
    std::set<std::int32_t> dispIds {0, -1, 109, 999};
    for (const MemberCase& c : memberCases) {
        dispIds.insert(c.dispId);
    }
    std::map<HRESULT, int> seen;
    for (const char* target : {"net", "node", "rib"}) {
        for (std::int32_t dispId : dispIds) {
            for (std::uint16_t flag : flags) {
                // A fresh network for each call shape, as a call may delete or clear.
                m_net = nullptr;
                // net() makes a new network only when m_net is empty, and the old one goes only
                // when this second reference is dropped too.
                m_dispatch = nullptr;
                ComPtr<IDispatch> a = addNode();
                ComPtr<IDispatch> b = addNode();
                ComPtr<IDispatch> rib = addRib(a, b);
                // With one source in the list, calls with index 0 reach an element of Sources and
                // DeleteSource, while -7 goes out of range.
                oleCall(a.get(), QStringLiteral("AddSource"), {integer(1)});
                oleCall(rib.get(), QStringLiteral("AddSource"), {integer(1)});
                IDispatch* object = QLatin1String(target) == QLatin1String("net") ? dispatch()
                    : QLatin1String(target) == QLatin1String("node")              ? a.get()
                                                                                  : rib.get();
                const std::vector<std::vector<OleVariant>> argumentLists {
                    {},
                    {OleVariant()},
                    {integer(0)},
                    {integer(-7)},
                    {OleVariant(1e308)},
                    {OleVariant(std::numeric_limits<double>::quiet_NaN())},
                    {OleVariant("текст")},
                    {OleVariant(static_cast<IDispatch*>(nullptr))},
                    {OleVariant(a)},
                    {OleVariant(rib)},
                    {OleVariant(dispatch())},
                    {integer(0), integer(0)},
                    {OleVariant(a), OleVariant(b)},
                    {OleVariant(b), OleVariant(a), OleVariant(true)},
                    {OleVariant(a), OleVariant(rib), OleVariant("да"), integer(4)},
                };
                // The lists run one after another on the same network, so later ones also meet the
                // results of earlier ones. Delete succeeds with the empty list, for example, and
                // the remaining lists are then passed to a deleted part, which must still answer
                // with a status.
                for (const std::vector<OleVariant>& arguments : argumentLists) {
                    SCOPED_TRACE(QStringLiteral("%1 %2 flags %3 with %4 arguments")
                                     .arg(QLatin1String(target))
                                     .arg(dispId)
                                     .arg(flag)
                                     .arg(arguments.size())
                                     .toStdString());
                    DispParams params {arguments};
                    OleVariant result;
                    ExcepInfo excepInfo;
                    std::uint32_t argErr = 0;
                    const HRESULT hr = object->Invoke(dispId, flag, params, &result, &excepInfo, &argErr);
                    EXPECT_NE(std::find(std::begin(answers), std::end(answers), hr), std::end(answers)) << hr;
                    ++seen[hr];
                    if (hr == DISP_E_EXCEPTION) {
                        // A bare DISP_E_EXCEPTION would leave the script's author without a
                        // reason, so a failure has to carry a text.
                        EXPECT_FALSE(excepInfo.description.isEmpty());
                    }
                }
            }
        }
    }
    // The sweep reached the members as well as the checks before them.
    for (HRESULT hr : {S_OK, DISP_E_EXCEPTION, DISP_E_MEMBERNOTFOUND, DISP_E_BADPARAMCOUNT, DISP_E_TYPEMISMATCH}) {
        // Guards the test itself. If every call were turned away by the check of the argument
        // count, the loop above would pass without having run any member; each of these outcomes
        // must have occurred more than ten times.
        EXPECT_GT(seen[hr], 10) << hr;
    }
}

TEST_F(PipeNetsTest, SetupShowsTheSettingsDialogForTheNetwork)
{
    // Kilometres are not the default length unit, so the list box shows this entry only if the
    // dialog takes its values from the network it was opened for.
    ASSERT_TRUE(net().SetUnit(TPipeNetUnit::Length, luKilometer));
    bool seen = false;
    // Queued before Setup is called, since that call blocks until the form closes. The modal loop
    // of the form then runs the callback.
    QTimer::singleShot(0, [&] {
        auto* form = qobject_cast<TSetupForm*>(QApplication::activeModalWidget());
        if (!form) {
            return;
        }
        seen = true;
        EXPECT_EQ(form->LBox->currentIndex(), luKilometer);
        // After the two clicks the call returns, and the network holds kilopascals and metres in
        // place of the kilometres set above. The diameter unit appears in the registry as the text
        // 2, the number of duMeter, which is the textual form that
        // UnitsWrittenAsDecimalTextAreRead reads back.
        form->Button1->click();
        form->Button3->click();
    });
    oleCall(dispatch(), QStringLiteral("Setup"));
    EXPECT_TRUE(seen);
    EXPECT_EQ(net().Unit(TPipeNetUnit::Pressure), puKilopascal);
    EXPECT_EQ(net().Unit(TPipeNetUnit::Length), luMeter);
    EXPECT_EQ(Registry::instance().readString(RegistryRoot::CurrentUser,
                  QStringLiteral("Software\\Brennovik\\Torrevane\\Settings\\Units"), QStringLiteral("D")),
        QStringLiteral("2"));
}

TEST_F(PipeNetsTest, AFailingMemberReportsItsMessage)
{
    // Any index is out of range in an empty network; 3 is used so that the number quoted in the
    // message can be recognised.
    DispParams params {{integer(3)}};
    OleVariant result;
    ExcepInfo excepInfo;
    EXPECT_EQ(dispatch()->Invoke(111, DISPATCH_PROPERTYGET, params, &result, &excepInfo, nullptr), DISP_E_EXCEPTION);
    EXPECT_EQ(excepInfo.description, QStringLiteral("Индекс списка выходит за границы (3)"));
    // The source names the class by its ProgID, which lets a script host say where the error came
    // from.
    EXPECT_EQ(excepInfo.source, QStringLiteral("Torrevane.PipeNet"));
}

// --- Defaults and settings -------------------------------------------------------

TEST_F(PipeNetsTest, ANewNetworkHasItsDefaults)
{
    // The values are read through the automation interface where it offers them, which checks the
    // default and the getter together. Exact comparison of the doubles is sound because they are
    // stored and returned without arithmetic.
    EXPECT_EQ(oleGet(dispatch(), QStringLiteral("IterationLimit")).toInt(), 1000);
    EXPECT_EQ(oleGet(dispatch(), QStringLiteral("IterationCount")).toInt(), 0);
    EXPECT_EQ(oleGet(dispatch(), QStringLiteral("CalculationMethod")).toInt(), cmAuto);
    EXPECT_EQ(oleGet(dispatch(), QStringLiteral("PPrecision")).toDouble(), 0);
    EXPECT_EQ(oleGet(dispatch(), QStringLiteral("MinRibLength")).toDouble(), 1e-10);
    EXPECT_EQ(oleGet(dispatch(), QStringLiteral("MaxRibLength")).toDouble(), 1e6);
    EXPECT_EQ(oleGet(dispatch(), QStringLiteral("Eps")).toDouble(), 1e-10);
    EXPECT_EQ(oleGet(dispatch(), QStringLiteral("MaxPDifference")).toDouble(), 0.99);
    EXPECT_EQ(oleGet(dispatch(), QStringLiteral("Tag")).toString(), QString());
    EXPECT_EQ(oleGet(dispatch(), QStringLiteral("NodeCount")).toInt(), 0);
    EXPECT_EQ(oleGet(dispatch(), QStringLiteral("RibCount")).toInt(), 0);
    EXPECT_EQ(net().Relaxation, 0.5);
    // Units from an empty registry: all first values, roughness in metres.
    EXPECT_EQ(oleGet(dispatch(), QStringLiteral("PressureUnit")).toInt(), puTechAtmosphere);
    EXPECT_EQ(oleGet(dispatch(), QStringLiteral("ConsumptionUnit")).toInt(), cuMeterPerSecond);
    EXPECT_EQ(oleGet(dispatch(), QStringLiteral("LengthUnit")).toInt(), luMeter);
    EXPECT_EQ(oleGet(dispatch(), QStringLiteral("DiameterUnit")).toInt(), duMillimeter);
    // Roughness is the exception: without a stored choice it is ruMeter, number 1, while the other
    // four units start at number 0.
    EXPECT_EQ(oleGet(dispatch(), QStringLiteral("RoughnessUnit")).toInt(), ruMeter);
    // The factor turns a value in the chosen unit into megapascals, the pressure unit whose own
    // factor is 1. A technical atmosphere is thus 0.0980655.
    EXPECT_EQ(net().UnitFactor(TPipeNetUnit::Pressure), 0.0980655);
    EXPECT_EQ(net().UnitFactor(TPipeNetUnit::Roughness), 1);
    EXPECT_EQ(PumpTableSettings().DatabaseName, QString());
    EXPECT_EQ(PumpTableSettings().PumpTableName, QStringLiteral("d_Pumps"));
    ASSERT_TRUE(net().Pumps);
    EXPECT_EQ(net().Pumps->owner(), &net());
    // Making a network does not read the pump table; the catalogue stays empty until a pump is
    // first asked for.
    EXPECT_EQ(net().Pumps->PumpCount(), 0);
    EXPECT_FALSE(net().Forest);
    EXPECT_FALSE(net().HeldGraph);
}

TEST_F(PipeNetsTest, TheRegistryOverridesTheUnitsAndThePumpTable)
{
    // Everything is written before the first call of net(), which makes the network and reads
    // these values. Written afterwards they would not reach it.
    Registry& registry = Registry::instance();
    const QString units = QStringLiteral("Software\\Brennovik\\Torrevane\\Settings\\Units");
    const QString names = QStringLiteral("Software\\Brennovik\\Torrevane\\Settings\\Names");
    registry.writeInteger(RegistryRoot::CurrentUser, units, QStringLiteral("Pressure"), puMeterOfWater);
    registry.writeInteger(RegistryRoot::CurrentUser, units, QStringLiteral("Q"), cuMeterPerHour);
    registry.writeInteger(RegistryRoot::CurrentUser, units, QStringLiteral("L"), luKilometer);
    registry.writeInteger(RegistryRoot::CurrentUser, units, QStringLiteral("D"), duMeter);
    registry.writeInteger(RegistryRoot::CurrentUser, units, QStringLiteral("K"), ruMillimeter);
    registry.writeString(
        RegistryRoot::CurrentUser, names, QStringLiteral("DatabaseName"), QStringLiteral("/data/pumps"));
    registry.writeString(RegistryRoot::CurrentUser, names, QStringLiteral("PumpTableName"), QStringLiteral("Насосы"));

    EXPECT_EQ(net().Unit(TPipeNetUnit::Pressure), puMeterOfWater);
    EXPECT_EQ(net().UnitFactor(TPipeNetUnit::Pressure), 0.00981);
    EXPECT_EQ(net().Unit(TPipeNetUnit::Consumption), cuMeterPerHour);
    EXPECT_EQ(net().UnitFactor(TPipeNetUnit::Consumption), 1.0 / 3600);
    EXPECT_EQ(net().Unit(TPipeNetUnit::Length), luKilometer);
    EXPECT_EQ(net().UnitFactor(TPipeNetUnit::Length), 1000);
    EXPECT_EQ(net().Unit(TPipeNetUnit::Diameter), duMeter);
    EXPECT_EQ(net().UnitFactor(TPipeNetUnit::Diameter), 1);
    EXPECT_EQ(net().Unit(TPipeNetUnit::Roughness), ruMillimeter);
    EXPECT_EQ(net().UnitFactor(TPipeNetUnit::Roughness), 0.001);
    EXPECT_EQ(PumpTableSettings().DatabaseName, QStringLiteral("/data/pumps"));
    EXPECT_EQ(PumpTableSettings().PumpTableName, QStringLiteral("Насосы"));
}

// The settings dialog writes the units as decimal text; a network read only
// integer values and so never took the user's choice.
TEST_F(PipeNetsTest, UnitsWrittenAsDecimalTextAreRead)
{
    // Each value tries another form. The text 2 selects kilopascals, 4 is accepted with blanks
    // around it, a word is no number and leaves metres, an integer entry works beside the texts,
    // and an empty text leaves the roughness default.
    Registry& registry = Registry::instance();
    const QString units = QStringLiteral("Software\\Brennovik\\Torrevane\\Settings\\Units");
    registry.writeString(RegistryRoot::CurrentUser, units, QStringLiteral("Pressure"), QStringLiteral("2"));
    registry.writeString(RegistryRoot::CurrentUser, units, QStringLiteral("Q"), QStringLiteral(" 4 "));
    registry.writeString(RegistryRoot::CurrentUser, units, QStringLiteral("L"), QStringLiteral("три"));
    registry.writeInteger(RegistryRoot::CurrentUser, units, QStringLiteral("D"), duCentimeter);
    registry.writeString(RegistryRoot::CurrentUser, units, QStringLiteral("K"), QString());
    EXPECT_EQ(net().Unit(TPipeNetUnit::Pressure), puKilopascal);
    EXPECT_EQ(net().Unit(TPipeNetUnit::Consumption), cuLitrePerSecond);
    EXPECT_EQ(net().Unit(TPipeNetUnit::Length), luMeter) << "no number: the default";
    EXPECT_EQ(net().Unit(TPipeNetUnit::Diameter), duCentimeter);
    EXPECT_EQ(net().Unit(TPipeNetUnit::Roughness), ruMeter) << "no number: the default";
}

TEST_F(PipeNetsTest, AnUnknownUnitInTheRegistryKeepsTheDefault)
{
    const QString units = QStringLiteral("Software\\Brennovik\\Torrevane\\Settings\\Units");
    // Pressure units run from 0 to 6, so 7 is the first number past the end.
    Registry::instance().writeInteger(RegistryRoot::CurrentUser, units, QStringLiteral("Pressure"), 7);
    Registry::instance().writeInteger(RegistryRoot::CurrentUser, units, QStringLiteral("K"), -1);
    EXPECT_EQ(net().Unit(TPipeNetUnit::Pressure), puTechAtmosphere);
    EXPECT_EQ(net().UnitFactor(TPipeNetUnit::Pressure), 0.0980655);
    // A stored roughness number outside the range ends in millimetres, unlike a missing or
    // unreadable one, which gives ruMeter. Code that changes the reading of units has to keep
    // these two cases apart.
    EXPECT_EQ(net().Unit(TPipeNetUnit::Roughness), ruMillimeter);
    EXPECT_EQ(net().UnitFactor(TPipeNetUnit::Roughness), 0.001);
}

TEST_F(PipeNetsTest, UnitsCarryTheirFactors)
{
    struct Case
    {
        const char* property;
        TPipeNetUnit unit;
        // The position in the list is the enumeration's value. In the consumption row, position 2
        // is cuMeterPerHour, with 1/3600 to turn it into the unit per second.
        std::vector<double> factors;
    };
    const Case cases[] = {
        {"PressureUnit", TPipeNetUnit::Pressure, {0.0980655, 1, 0.001, 1e-6, 9.81e-6, 0.00981, 0.0001334}},
        {"ConsumptionUnit", TPipeNetUnit::Consumption, {1, 1.0 / 60, 1.0 / 3600, 1.0 / 86400, 0.001}},
        {"LengthUnit", TPipeNetUnit::Length, {1, 0.001, 1000, 0.01}},
        {"DiameterUnit", TPipeNetUnit::Diameter, {0.001, 0.01, 1}},
        {"RoughnessUnit", TPipeNetUnit::Roughness, {0.001, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.property);
        for (std::size_t value = 0; value < c.factors.size(); ++value) {
            olePut(dispatch(), QLatin1String(c.property), integer(std::int32_t(value)));
            EXPECT_EQ(oleGet(dispatch(), QLatin1String(c.property)).toInt(), std::int32_t(value));
            // Exact equality holds because the factor is looked up and not computed step by step;
            // the quotients in the table are the same constant expressions.
            EXPECT_EQ(net().UnitFactor(c.unit), c.factors[value]);
        }
        // An unknown value changes nothing and is no failure.
        const std::int32_t last = std::int32_t(c.factors.size()) - 1;
        // The loop above leaves the last unit selected, so that is what must survive. For pressure
        // the numbers 7 and -1 are put, and the property still reads 6 with its factor.
        for (std::int32_t unknown : {std::int32_t(c.factors.size()), -1}) {
            olePut(dispatch(), QLatin1String(c.property), integer(unknown));
            EXPECT_EQ(oleGet(dispatch(), QLatin1String(c.property)).toInt(), last);
            EXPECT_EQ(net().UnitFactor(c.unit), c.factors.back());
        }
    }
}

TEST_F(PipeNetsTest, SettingsAreStoredWithoutChecks)
{
    // Values that make no sense together are taken as they come: a negative limit, a smallest rib
    // length of 2 above a largest of 1, a negative Eps. Code that reads these settings cannot
    // assume that they are in order, unlike the units, where an unknown number is ignored.
    olePut(dispatch(), QStringLiteral("IterationLimit"), integer(-3));
    olePut(dispatch(), QStringLiteral("CalculationMethod"), integer(cmNewton));
    olePut(dispatch(), QStringLiteral("PPrecision"), OleVariant(0.25));
    olePut(dispatch(), QStringLiteral("MinRibLength"), OleVariant(2.0));
    olePut(dispatch(), QStringLiteral("MaxRibLength"), OleVariant(1.0));
    olePut(dispatch(), QStringLiteral("Eps"), OleVariant(-1.0));
    olePut(dispatch(), QStringLiteral("MaxPDifference"), OleVariant(5.5));
    olePut(dispatch(), QStringLiteral("Tag"), OleVariant("сеть"));
    EXPECT_EQ(net().IterationLimit, -3);
    EXPECT_EQ(net().CalculationMethod, cmNewton);
    EXPECT_EQ(net().PPrecision, 0.25);
    EXPECT_EQ(net().MinRibLength, 2.0);
    EXPECT_EQ(net().MaxRibLength, 1.0);
    EXPECT_EQ(net().Eps, -1.0);
    EXPECT_EQ(net().MaxPDifference, 5.5);
    EXPECT_EQ(oleGet(dispatch(), QStringLiteral("Tag")).toString(), QStringLiteral("сеть"));
}

// --- Parts ---------------------------------------------------------------------

TEST_F(PipeNetsTest, APartKeepsItsNameTagAndSources)
{
    ComPtr<IDispatch> node = addNode();
    EXPECT_EQ(oleGet(node.get(), QStringLiteral("Name")).toString(), QString());
    olePut(node.get(), QStringLiteral("Name"), OleVariant("Котельная"));
    olePut(node.get(), QStringLiteral("Tag"), OleVariant("7"));
    EXPECT_EQ(net().Node(0)->Name(), QStringLiteral("Котельная"));
    EXPECT_EQ(oleGet(node.get(), QStringLiteral("Tag")).toString(), QStringLiteral("7"));

    // The second 5 is already in the list and is not added, which leaves three sources in the
    // order 5, 3, 9. Putting 4 at index 1 gives 5, 4, 9, and deleting index 0 gives 4, 9.
    for (std::int32_t source : {5, 3, 5, 9}) {
        oleCall(node.get(), QStringLiteral("AddSource"), {integer(source)});
    }
    EXPECT_EQ(oleGet(node.get(), QStringLiteral("SourceCount")).toInt(), 3);
    EXPECT_EQ(net().Node(0)->Sources.toVector(), (std::vector<std::int32_t> {5, 3, 9}));
    olePut(node.get(), QStringLiteral("Sources"), integer(4), {integer(1)});
    EXPECT_EQ(oleGet(node.get(), QStringLiteral("Sources"), {integer(1)}).toInt(), 4);
    oleCall(node.get(), QStringLiteral("DeleteSource"), {integer(0)});
    EXPECT_EQ(net().Node(0)->Sources.toVector(), (std::vector<std::int32_t> {4, 9}));
    EXPECT_EQ(failureOf([&] { oleGet(node.get(), QStringLiteral("Sources"), {integer(2)}); }),
        QStringLiteral("Индекс списка выходит за границы (2)"));
    EXPECT_EQ(failureOf([&] { oleCall(node.get(), QStringLiteral("DeleteSource"), {integer(-1)}); }),
        QStringLiteral("Индекс списка выходит за границы (-1)"));
    oleCall(node.get(), QStringLiteral("ClearSources"));
    EXPECT_EQ(oleGet(node.get(), QStringLiteral("SourceCount")).toInt(), 0);

    ComPtr<IDispatch> owner = oleGet(node.get(), QStringLiteral("Owner")).toDispatch();
    // COM identifies an object by its IUnknown pointer alone; pointers to other interfaces of one
    // object may differ, so both sides are asked for IUnknown first.
    EXPECT_EQ(owner.query<IUnknown>().get(), m_net.query<IUnknown>().get());
}

// A part keeps one source in itself and more in its network; values that
// look like the marks for none and for more must survive either way.
TEST_F(PipeNetsTest, SourcesKeepTheirValuesInThePartAndInTheNetwork)
{
    // The smallest 32-bit numbers are the ones that could be mistaken for marks. They are tried
    // alone, where the value lies in the part, and within longer lists, which lie in the network.
    constexpr std::int32_t lowest = std::numeric_limits<std::int32_t>::min();
    const std::vector<std::vector<std::int32_t>> cases {
        {},
        {7},
        {0},
        {lowest},
        {lowest + 1},
        {7, lowest},
        {lowest + 1, lowest, -1, 2},
    };
    // Neighbours with lists of their own, so that a list never reads another part's.
    std::vector<TPipeNetNode*> nodes;
    // Builds pairs: the node under test lands at position 2i and its neighbour at 2i + 1. Each
    // neighbour has two sources, enough to need a list in the network, and numbers derived from i
    // that tell the lists apart.
    for (std::size_t i = 0; i < cases.size(); ++i) {
        nodes.push_back(net().NewNode());
        TPipeNetNode* neighbour = net().NewNode();
        neighbour->AddSource(1000 + std::int32_t(i));
        neighbour->AddSource(2000 + std::int32_t(i));
        for (std::int32_t source : cases[i]) {
            nodes.back()->Sources.append(source);
        }
    }
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        TPartSources& sources = nodes[i]->Sources;
        EXPECT_EQ(sources.toVector(), cases[i]);
        EXPECT_EQ(sources.size(), cases[i].size());
        EXPECT_EQ(sources.isEmpty(), cases[i].empty());
        for (std::size_t k = 0; k < cases[i].size(); ++k) {
            EXPECT_EQ(sources[k], cases[i][k]);
            EXPECT_TRUE(sources.contains(cases[i][k]));
        }
        EXPECT_EQ(net().Node(int(2 * i + 1))->Sources.toVector(),
            (std::vector<std::int32_t> {1000 + std::int32_t(i), 2000 + std::int32_t(i)}));
        if (!cases[i].empty()) {
            // Down to one and back up: the list moves between the part and the network.
            std::vector<std::int32_t> expected = cases[i];
            // Removes from the front until one source is left. The list of four ends as just 2,
            // and its remaining value has to survive the move from the network back into the part.
            while (expected.size() > 1) {
                sources.removeAt(0);
                expected.erase(expected.begin());
            }
            EXPECT_EQ(sources.toVector(), expected);
            // Replaces the only source with the lowest number, which must still count as a source
            // and not as an empty list.
            sources.set(0, lowest);
            EXPECT_EQ(sources.toVector(), std::vector<std::int32_t> {lowest});
            sources.set(0, 5);
            sources.append(6);
            EXPECT_EQ(sources.toVector(), (std::vector<std::int32_t> {5, 6}));
            sources.clear();
            EXPECT_TRUE(sources.isEmpty());
        }
    }
    // A part that goes takes its list along: the next part made in its slot starts with none.
    TPipeNetNode* spilled = net().NewNode();
    spilled->AddSource(1);
    spilled->AddSource(2);
    spilled->Delete();
    TPipeNetNode* fresh = net().NewNode();
    EXPECT_TRUE(fresh->Sources.isEmpty());
    fresh->AddSource(3);
    EXPECT_EQ(fresh->Sources.toVector(), std::vector<std::int32_t> {3});
}

// A rib's record comes back to the next rib that asks, reset.
TEST_F(PipeNetsTest, ARibRecordIsUsedAgainResetAfterItsRibGoes)
{
    TPipeNetNode* a = net().NewNode();
    TPipeNetNode* b = net().NewNode();
    // The last argument allows several ribs between the same nodes. Without it the second call
    // would give the first rib back, and there would be no two records to tell apart.
    TPipeNetRib* first = net().NewRib(a, b, true);
    TPipeNetRib* second = net().NewRib(a, b, true);
    first->MutableState().Pmax = 3;
    second->MutableState().Pmax = 4;
    first->Delete();
    TPipeNetRib* third = net().NewRib(a, b, true);
    // The new rib has no record until something is written, even though the network has one to
    // give from the deleted rib. Writing Qmax then brings the record into use, and the 3 left in
    // Pmax by its former owner must be gone.
    EXPECT_FALSE(third->HasState());
    third->MutableState().Qmax = 1;
    EXPECT_EQ(third->State().Pmax, 0);
    EXPECT_EQ(third->State().Qmax, 1);
    EXPECT_EQ(second->State().Pmax, 4);
}

TEST_F(PipeNetsTest, ANodeServesItsFields)
{
    ComPtr<IDispatch> node = addNode();
    TPipeNetNode* n = net().Node(0);
    olePut(node.get(), QStringLiteral("Pnom"), OleVariant(0.6));
    olePut(node.get(), QStringLiteral("Height"), OleVariant(132.5));
    // P has no put for scripts, so the test writes the solver's record directly, as the result of
    // a calculation would appear.
    n->MutableState().P = 0.45;
    n->MutableState().Q = 2.5;
    EXPECT_EQ(oleGet(node.get(), QStringLiteral("Pnom")).toDouble(), 0.6);
    EXPECT_EQ(oleGet(node.get(), QStringLiteral("Height")).toDouble(), 132.5);
    EXPECT_EQ(oleGet(node.get(), QStringLiteral("P")).toDouble(), 0.45);
    EXPECT_EQ(oleGet(node.get(), QStringLiteral("Q")).toDouble(), 2.5);

    // The threshold is the network's Eps, 1e-10 by default, and it is inclusive: 1e-11 leaves 0.8
    // in place, while 1e-10 itself is stored.
    oleCall(node.get(), QStringLiteral("TrySetPnom"), {OleVariant(0.8)});
    EXPECT_EQ(n->State().Pnom, 0.8);
    // Below Eps the value is refused, silently.
    oleCall(node.get(), QStringLiteral("TrySetPnom"), {OleVariant(1e-11)});
    EXPECT_EQ(n->State().Pnom, 0.8);
    oleCall(node.get(), QStringLiteral("TrySetPnom"), {OleVariant(1e-10)});
    EXPECT_EQ(n->State().Pnom, 1e-10);
}

TEST_F(PipeNetsTest, ANewPartHasEveryFieldZero)
{
    TPipeNetNode* node = net().NewNode();
    TPipeNetRib* rib = net().NewRib(node, net().NewNode(), false);
    // Only reading calls are used here. MutableState and MutableConsumer would make a record, and
    // the checks at the end of the test that none exists would fail.
    for (double value :
        {node->State().Pnom, node->State().Inflow, node->State().DownstreamFlow, node->State().Q, node->AvailableHead(),
            node->Consumer().RequiredHead, node->Consumer().OrificeDiameter, node->SupplyHead(), node->ReturnHead(),
            node->Consumer().HotWaterFlow, node->Consumer().HeatingFlow, node->Height(), node->State().P}) {
        EXPECT_EQ(value, 0);
    }
    EXPECT_FALSE(node->HeightSet());
    EXPECT_FALSE(node->State().Visited);
    EXPECT_EQ(node->State().TreeIndex, 0);
    for (double value :
        std::initializer_list<double> {rib->State().S, rib->K(), rib->GetD(), rib->Length(), rib->State().Q, rib->R(),
            rib->D2(), rib->State().dP, rib->SupplyFlow(), rib->ReturnFlow(), rib->SupplyHeadLoss(),
            rib->ReturnHeadLoss(), rib->State().SupplyEquivalentLength, rib->State().ReturnEquivalentLength,
            rib->State().Pmax, rib->State().Pnom, rib->State().Qmin, rib->State().Qmax}) {
        EXPECT_EQ(value, 0);
    }
    EXPECT_FALSE(rib->IsPump());
    EXPECT_EQ(rib->State().Pump, nullptr);
    EXPECT_EQ(rib->State().Material, pmSteel);
    EXPECT_EQ(rib->PumpID(), 0);
    EXPECT_TRUE(node->Name().isEmpty());
    EXPECT_TRUE(rib->Tag().isEmpty());
    EXPECT_TRUE(rib->Sources.isEmpty());
    // Reading the solver's fields gives the defaults without making room for them.
    EXPECT_FALSE(node->HasState());
    EXPECT_FALSE(rib->HasState());
}

TEST_F(PipeNetsTest, ARibServesItsEndsAndFields)
{
    ComPtr<IDispatch> a = addNode();
    ComPtr<IDispatch> b = addNode();
    ComPtr<IDispatch> rib = addRib(a, b);
    EXPECT_EQ(handleOf(oleGet(rib.get(), QStringLiteral("NodeFrom")).toDispatch()), handleOf(a));
    EXPECT_EQ(handleOf(oleGet(rib.get(), QStringLiteral("NodeTo")).toDispatch()), handleOf(b));
    EXPECT_EQ(handleOf(oleGet(rib.get(), QStringLiteral("Nodes"), {integer(0)}).toDispatch()), handleOf(a));
    EXPECT_EQ(handleOf(oleGet(rib.get(), QStringLiteral("Nodes"), {integer(1)}).toDispatch()), handleOf(b));
    // An end other than 0 or 1 gives no object, where the lists of ribs and nodes answer a wrong
    // index with a failure. Scripts have to test the result.
    EXPECT_FALSE(oleGet(rib.get(), QStringLiteral("Nodes"), {integer(2)}).toDispatch());
    EXPECT_FALSE(oleGet(rib.get(), QStringLiteral("Nodes"), {integer(-1)}).toDispatch());

    TPipeNetRib* r = net().Rib(0);
    r->MutableState().Q = 12.5;
    r->MutableState().dP = 0.03;
    r->MutableState().S = 7;
    EXPECT_EQ(oleGet(rib.get(), QStringLiteral("Q"), {integer(0)}).toDouble(), 12.5);
    // Q takes an index, but the answer does not depend on it: 0 and 99 give the same flow.
    EXPECT_EQ(oleGet(rib.get(), QStringLiteral("Q"), {integer(99)}).toDouble(), 12.5);
    EXPECT_EQ(oleGet(rib.get(), QStringLiteral("QFrom")).toDouble(), 0);
    EXPECT_EQ(oleGet(rib.get(), QStringLiteral("QTo")).toDouble(), 0);
    EXPECT_EQ(oleGet(rib.get(), QStringLiteral("dP")).toDouble(), 0.03);
    EXPECT_EQ(oleGet(rib.get(), QStringLiteral("S")).toDouble(), 7);
    // Pairs each property with the field behind it. The loop puts 1.5, 2.5, 3.5 and 4.5 in turn,
    // so a property wired to another's field would read a different number.
    const std::pair<const char*, double TPipeNetRibState::*> limits[] = {
        {"Pmax", &TPipeNetRibState::Pmax},
        {"Pnom", &TPipeNetRibState::Pnom},
        {"Qmin", &TPipeNetRibState::Qmin},
        {"Qmax", &TPipeNetRibState::Qmax},
    };
    double value = 1.5;
    for (const auto& [name, field] : limits) {
        olePut(rib.get(), QLatin1String(name), OleVariant(value));
        EXPECT_EQ(r->State().*field, value) << name;
        EXPECT_EQ(oleGet(rib.get(), QLatin1String(name)).toDouble(), value) << name;
        value += 1;
    }

    EXPECT_EQ(oleGet(a.get(), QStringLiteral("RibCount")).toInt(), 1);
    EXPECT_EQ(handleOf(oleGet(a.get(), QStringLiteral("Ribs"), {integer(0)}).toDispatch()), handleOf(rib));
    // NearNodes gives the end opposite to the node asked, whichever way the rib points: b seen
    // from a, and a seen from b.
    EXPECT_EQ(handleOf(oleGet(a.get(), QStringLiteral("NearNodes"), {integer(0)}).toDispatch()), handleOf(b));
    EXPECT_EQ(handleOf(oleGet(b.get(), QStringLiteral("NearNodes"), {integer(0)}).toDispatch()), handleOf(a));
    EXPECT_EQ(failureOf([&] { oleGet(a.get(), QStringLiteral("Ribs"), {integer(1)}); }),
        QStringLiteral("Индекс списка выходит за границы (1)"));
}

TEST_F(PipeNetsTest, DiameterIsHeldAsHalfAndLengthIsBounded)
{
    TPipeNetRib* rib = net().NewRib(net().NewNode(), net().NewNode(), false);
    rib->SetD(0.219);
    EXPECT_DOUBLE_EQ(rib->GetD(), 0.219);
    rib->SetLength(1e-10);
    EXPECT_EQ(rib->Length(), 1e-10);
    rib->SetLength(1e6);
    EXPECT_EQ(rib->Length(), 1e6);
    // Both bounds themselves are accepted above, so the values tried here lie just outside them,
    // down to a relative excess of 1e-12. NaN needs care because a comparison with it is false; a
    // check written as two rejections would let it through.
    for (double bad : {0.0, 1e-11, 1e6 * (1 + 1e-12), -5.0, std::nan("")}) {
        try {
            rib->SetLength(bad);
            ADD_FAILURE() << "length " << bad << " accepted";
        } catch (const EPipeNetLengthError& e) {
            EXPECT_EQ(e.message(), QStringLiteral("Недопустимая длина ребра"));
        }
    }
    EXPECT_EQ(rib->Length(), 1e6);
    // The bound is read when the length is set, not when the rib is made. 11 was allowed under the
    // default of 1e6 and is refused once the limit is 10; the length already stored is not the
    // concern of this check.
    net().MaxRibLength = 10;
    EXPECT_THROW(rib->SetLength(11), EPipeNetError);
}

// --- What scripts give the solver --------------------------------------------------

TEST_F(PipeNetsTest, ScriptsSetTheSolversInputsOnRibsAndNodes)
{
    ComPtr<IDispatch> a = addNode();
    ComPtr<IDispatch> rib = addRib(a, addNode());
    // A rib answers the pipe interface as a COM object too.
    EXPECT_TRUE(rib.query<IPipeNetPipe>());
    EXPECT_TRUE(rib.query<IPipeNetRib>());
    olePut(rib.get(), QStringLiteral("D"), OleVariant(0.219));
    olePut(rib.get(), QStringLiteral("Length"), OleVariant(150.0));
    olePut(rib.get(), QStringLiteral("K"), OleVariant(0.0005));
    olePut(rib.get(), QStringLiteral("R"), OleVariant(2.5));
    olePut(rib.get(), QStringLiteral("Material"), integer(pmPlastic));
    olePut(a.get(), QStringLiteral("Q"), OleVariant(1.75));

    // The values put through dispatch are first read from the C++ side, then again through
    // dispatch. An error made in both put and get would cancel out if only the second were
    // checked.
    TPipeNetRib* r = net().Rib(0);
    EXPECT_DOUBLE_EQ(r->GetD(), 0.219);
    EXPECT_EQ(r->Length(), 150.0);
    EXPECT_EQ(r->K(), 0.0005);
    EXPECT_EQ(r->R(), 2.5);
    EXPECT_EQ(r->State().Material, pmPlastic);
    EXPECT_EQ(net().Node(0)->State().Q, 1.75);
    EXPECT_DOUBLE_EQ(oleGet(rib.get(), QStringLiteral("D")).toDouble(), 0.219);
    EXPECT_EQ(oleGet(rib.get(), QStringLiteral("Length")).toDouble(), 150.0);
    EXPECT_EQ(oleGet(rib.get(), QStringLiteral("K")).toDouble(), 0.0005);
    EXPECT_EQ(oleGet(rib.get(), QStringLiteral("R")).toDouble(), 2.5);
    EXPECT_EQ(oleGet(rib.get(), QStringLiteral("Material")).toInt(), pmPlastic);
    EXPECT_EQ(oleGet(a.get(), QStringLiteral("Q")).toDouble(), 1.75);
    // A consumption of nothing is a plain junction.
    olePut(a.get(), QStringLiteral("Q"), OleVariant(0.0));
    EXPECT_EQ(net().Node(0)->State().Q, 0);
}

TEST_F(PipeNetsTest, ValuesTheSolverCannotUseAreRefusedAndLeaveTheField)
{
    ComPtr<IDispatch> node = addNode();
    ComPtr<IDispatch> rib = addRib(node, addNode());
    // Gives every field a valid value other than zero first. The check that a refused value leaves
    // the field alone would say little if the field still held its default.
    olePut(rib.get(), QStringLiteral("D"), OleVariant(0.1));
    olePut(rib.get(), QStringLiteral("Length"), OleVariant(10.0));
    olePut(rib.get(), QStringLiteral("K"), OleVariant(0.001));
    olePut(rib.get(), QStringLiteral("R"), OleVariant(1.0));
    olePut(rib.get(), QStringLiteral("Material"), integer(pmCastIron));
    olePut(node.get(), QStringLiteral("Q"), OleVariant(2.0));
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case
    {
        bool onRib;
        const char* member;
        OleVariant value;
        // The message names the quantity at fault, and the same text is expected whether a value
        // is out of range, infinite or not a number.
        const char16_t* message;
    };
    const Case cases[] = {
        {true, "D", OleVariant(0.0), u"Недопустимый диаметр трубы"},
        {true, "D", OleVariant(-0.1), u"Недопустимый диаметр трубы"},
        {true, "D", OleVariant(nan), u"Недопустимый диаметр трубы"},
        {true, "D", OleVariant(inf), u"Недопустимый диаметр трубы"},
        {true, "Length", OleVariant(0.0), u"Недопустимая длина ребра"},
        {true, "Length", OleVariant(2e6), u"Недопустимая длина ребра"},
        {true, "Length", OleVariant(nan), u"Недопустимая длина ребра"},
        {true, "K", OleVariant(0.0), u"Недопустимая шероховатость трубы"},
        {true, "K", OleVariant(-1e-4), u"Недопустимая шероховатость трубы"},
        {true, "K", OleVariant(inf), u"Недопустимая шероховатость трубы"},
        {true, "R", OleVariant(-1.0), u"Недопустимая сумма коэффициентов местных сопротивлений"},
        {true, "R", OleVariant(nan), u"Недопустимая сумма коэффициентов местных сопротивлений"},
        {true, "Material", integer(5), u"Недопустимый материал трубы"},
        {true, "Material", integer(-1), u"Недопустимый материал трубы"},
        {false, "Q", OleVariant(-0.5), u"Недопустимый расход узла"},
        {false, "Q", OleVariant(nan), u"Недопустимый расход узла"},
        {false, "Q", OleVariant(-inf), u"Недопустимый расход узла"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.member) + " = " + c.value.toString().toStdString());
        IDispatch* object = c.onRib ? rib.get() : node.get();
        // Read afresh for each case, so the comparison afterwards shows that this very refusal
        // changed nothing.
        const OleVariant before = oleGet(object, QLatin1String(c.member));
        EXPECT_EQ(failureOf([&] { olePut(object, QLatin1String(c.member), c.value); }), text(c.message));
        EXPECT_EQ(oleGet(object, QLatin1String(c.member)).toDouble(), before.toDouble());
    }
}

namespace {

// A pump catalogue in the SQLite file of a folder: one pump per ID, named after it.
void writePumpCatalogue(const QString& folder, const std::vector<int>& ids)
{
    // Qt keeps database connections in a table by name for the whole process. A name of its own
    // keeps this one apart from the default connection, and the removal at the end lets the next
    // test use the name again.
    const QString connection = QStringLiteral("PipeNetsTestCatalogue");
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
        db.setDatabaseName(QDir(folder).filePath(QStringLiteral("torrevane.sqlite")));
        ASSERT_TRUE(db.open());
        QSqlQuery query(db);
        ASSERT_TRUE(query.exec(QStringLiteral("CREATE TABLE \"d_Pumps\" (\"Name\" TEXT, \"ID\" INTEGER, \"Apprx\" "
                                              "INTEGER, \"PointCount\" INTEGER, \"Data\" BLOB, \"Pmin\" REAL, \"Pmax\" "
                                              "REAL, \"Qmin\" REAL, \"Qmax\" REAL)")));
        for (int id : ids) {
            // The number fills both the name and the ID, so 7 gives the pump named after 7 with
            // the ID 7. The other columns are zero or empty, because these tests look a pump up
            // and do not compute with its curve.
            ASSERT_TRUE(query.exec(
                QStringLiteral("INSERT INTO \"d_Pumps\" VALUES ('Насос %1', %1, 0, 0, X'', 0, 0, 0, 0)").arg(id)));
        }
        db.close();
    }
    // Comes after the inner block on purpose: the database and query objects must be destroyed
    // before their connection is removed, or Qt warns that the connection is still in use.
    QSqlDatabase::removeDatabase(connection);
}

} // namespace

TEST_F(PipeNetsTest, ARibBecomesThePumpOfTheCatalogueWithTheGivenId)
{
    QTemporaryDir folder;
    writePumpCatalogue(folder.path(), {4, 7});
    // The settings of the pump table are shared by all networks of the process, so the test puts
    // the earlier ones back when it is done. Otherwise the next network's defaults would depend on
    // the order of the tests.
    const TPumpTableSettings saved = PumpTableSettings();
    // A new network reads where its catalogue is.
    Registry::instance().writeString(RegistryRoot::CurrentUser, QString::fromUtf16(PumpSettingsRegistryKey),
        QStringLiteral("DatabaseName"), folder.path());

    ComPtr<IDispatch> rib = addRib(addNode(), addNode());
    TPipeNetRib* r = net().Rib(0);
    // A plain pipe reports 0, the same number that turns a pump back into a pipe below.
    EXPECT_EQ(oleGet(rib.get(), QStringLiteral("PumpID")).toInt(), 0);
    // Read from the table on first need.
    olePut(rib.get(), QStringLiteral("PumpID"), integer(7));
    EXPECT_TRUE(r->IsPump());
    ASSERT_TRUE(r->State().Pump);
    EXPECT_EQ(r->State().Pump->Name, QStringLiteral("Насос 7"));
    EXPECT_EQ(oleGet(rib.get(), QStringLiteral("PumpID")).toInt(), 7);
    // Both pumps are present although only 7 was asked for: the first need reads the whole table.
    EXPECT_EQ(net().Pumps->PumpCount(), 2);

    EXPECT_EQ(failureOf([&] { olePut(rib.get(), QStringLiteral("PumpID"), integer(5)); }),
        QStringLiteral("Насос с кодом 5 не найден в каталоге насосов"));
    EXPECT_EQ(r->State().Pump->ID, 7) << "a refused ID keeps the pump";

    // 0 makes the rib a pipe again.
    olePut(rib.get(), QStringLiteral("PumpID"), integer(0));
    EXPECT_FALSE(r->IsPump());
    EXPECT_EQ(r->State().Pump, nullptr);

    // A catalogue that cannot be read says why.
    PumpTableSettings().PumpTableName = QStringLiteral("Нет такой");
    // Drops the pumps already loaded, so that the next request has to go to the table, which now
    // has a name that does not exist. Pump 4 was in the catalogue, so without this step it would
    // be found in memory and nothing would fail.
    net().Pumps->Clear();
    EXPECT_NE(
        failureOf([&] { olePut(rib.get(), QStringLiteral("PumpID"), integer(4)); }), QStringLiteral("<no failure>"));
    EXPECT_FALSE(r->IsPump());
    PumpTableSettings() = saved;
}

// A rib that stops being a pump loses its curve alone: what scripts wrote
// stays readable, and the solver takes it for the pipe it now is.
TEST_F(PipeNetsTest, APumpTurnedBackIntoAPipeKeepsWhatScriptsWroteAndIsSolvedAsAPipe)
{
    QTemporaryDir folder;
    writePumpCatalogue(folder.path(), {7});
    const TPumpTableSettings saved = PumpTableSettings();
    Registry::instance().writeString(RegistryRoot::CurrentUser, QString::fromUtf16(PumpSettingsRegistryKey),
        QStringLiteral("DatabaseName"), folder.path());

    ComPtr<IDispatch> source = addNode();
    ComPtr<IDispatch> leaf = addNode();
    ComPtr<IDispatch> rib = addRib(source, leaf);
    // Written before the rib becomes a pump, in fields that a pump's own limits might be expected
    // to use. Turning into pump 7 and back must leave all four as the script put them.
    const std::pair<const char*, double> written[] = {{"Pmax", 0.9}, {"Pnom", 0.4}, {"Qmin", -1}, {"Qmax", 1}};
    for (const auto& [name, value] : written) {
        olePut(rib.get(), QLatin1String(name), OleVariant(value));
    }
    olePut(rib.get(), QStringLiteral("Material"), integer(pmPlastic));
    // The two puts make the rib a pump and then a pipe again. The checks that follow cover both
    // halves of the rule: the pump is gone from the record, and the record's other fields are
    // still there.
    olePut(rib.get(), QStringLiteral("PumpID"), integer(7));
    olePut(rib.get(), QStringLiteral("PumpID"), integer(0));

    TPipeNetRib* r = net().Rib(0);
    EXPECT_FALSE(r->IsPump());
    EXPECT_EQ(r->State().Pump, nullptr);
    EXPECT_EQ(oleGet(rib.get(), QStringLiteral("PumpID")).toInt(), 0);
    for (const auto& [name, value] : written) {
        EXPECT_EQ(oleGet(rib.get(), QLatin1String(name)).toDouble(), value) << name;
    }
    EXPECT_EQ(oleGet(rib.get(), QStringLiteral("Material")).toInt(), pmPlastic);

    olePut(rib.get(), QStringLiteral("D"), OleVariant(0.1));
    olePut(rib.get(), QStringLiteral("Length"), OleVariant(100.0));
    olePut(rib.get(), QStringLiteral("K"), OleVariant(0.0005));
    olePut(source.get(), QStringLiteral("Pnom"), OleVariant(0.6));
    olePut(leaf.get(), QStringLiteral("Q"), OleVariant(0.002));
    ASSERT_EQ(net().CalculateMode(net().Node(0)->AutomationObject().get()), S_OK);
    // With a diameter of 0.1 the divisor is 100 to the power 5.6, about 1.585e11, which makes s
    // about 9420. A flow of 0.002 then loses 9420 * 0.000004, about 0.0377, and the leaf is left
    // with about 0.5623 of the source's 0.6. A rib still treated as a pump would not give this
    // loss.
    const double s = 100 * 4e6 / std::pow(100.0, 5.6) * 0.0005 * 7464960000.0;
    EXPECT_NEAR(oleGet(rib.get(), QStringLiteral("S")).toDouble(), s, s * 1e-12);
    EXPECT_NEAR(oleGet(leaf.get(), QStringLiteral("P")).toDouble(), 0.6 - s * 0.002 * 0.002, 1e-12);
    PumpTableSettings() = saved;
}

// Reading a part's solver and pump fields costs it nothing; what a script
// writes before any calculation is what the calculation and later reads find.
TEST_F(PipeNetsTest, ScriptsReadDefaultsAndKeepWhatTheyWrite)
{
    struct Case
    {
        const char* name;
        bool onRib;
        double value;
    };
    // Pnom appears twice because nodes and ribs each have one, with different identifiers. The
    // flag decides which of the two parts is asked.
    const Case cases[] = {
        {"Pnom", false, 0.75},
        {"Q", false, 0.125},
        {"Pmax", true, 2.5},
        {"Pnom", true, 1.5},
        {"Qmin", true, 0.25},
        {"Qmax", true, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.name << (c.onRib ? " of a rib" : " of a node"));
        ComPtr<IDispatch> a = addNode();
        ComPtr<IDispatch> b = addNode();
        ComPtr<IDispatch> rib = addRib(a, b);
        ComPtr<IDispatch> part = c.onRib ? rib : a;
        // The network grows by two nodes and a rib in each round. The newest rib is the last one,
        // while node a is the last but one, as b was added after it.
        TPipeNetPart* held
            = c.onRib ? static_cast<TPipeNetPart*>(net().Rib(net().RibCount() - 1)) : net().Node(net().NodeCount() - 2);
        const auto hasState = [&] {
            return c.onRib ? static_cast<TPipeNetRib*>(held)->HasState() : static_cast<TPipeNetNode*>(held)->HasState();
        };
        EXPECT_EQ(oleGet(part.get(), QLatin1String(c.name)).toDouble(), 0);
        // These reads are there for what they must not do. Each goes to a field of the solver's or
        // the pump's, and afterwards the part must still have no record.
        for (const char* other : {"P", "Q", "Pnom"}) {
            oleGet(a.get(), QLatin1String(other));
        }
        for (const char* other : {"dP", "S", "Pmax", "Pnom", "Qmin", "Qmax", "Material", "PumpID"}) {
            oleGet(rib.get(), QLatin1String(other));
        }
        EXPECT_FALSE(hasState());
        olePut(part.get(), QLatin1String(c.name), OleVariant(c.value));
        // The first write is what makes the record, and the value just put has to be in it.
        EXPECT_TRUE(hasState());
        EXPECT_EQ(oleGet(part.get(), QLatin1String(c.name)).toDouble(), c.value);
    }
}

// --- Nodes and ribs --------------------------------------------------------------

TEST_F(PipeNetsTest, NewRibAppendsToBothEndsAndTheNetwork)
{
    TPipeNetNode* a = net().NewNode();
    TPipeNetNode* b = net().NewNode();
    TPipeNetNode* c = net().NewNode();
    // The two ribs touch node a from different sides, so its list shows that attachment does not
    // depend on direction and keeps the order in which ribs were made.
    TPipeNetRib* ab = net().NewRib(a, b, false);
    TPipeNetRib* ca = net().NewRib(c, a, false);
    EXPECT_EQ(a->Ribs().toVector(), (std::vector<TPipeNetRib*> {ab, ca}));
    EXPECT_EQ(b->Ribs().toVector(), (std::vector<TPipeNetRib*> {ab}));
    EXPECT_EQ(c->Ribs().toVector(), (std::vector<TPipeNetRib*> {ca}));
    EXPECT_EQ(net().Rib(0), ab);
    EXPECT_EQ(net().Rib(1), ca);
    EXPECT_EQ(ab->NodeFrom(), a);
    EXPECT_EQ(ab->NodeTo(), b);
    EXPECT_EQ(ca->Index(), 1);
    // Either direction finds the rib.
    EXPECT_EQ(net().FindRibBetween(a, b), ab);
    EXPECT_EQ(net().FindRibBetween(b, a), ab);
    EXPECT_EQ(net().FindRibBetween(a, c), ca);
    EXPECT_EQ(net().FindRibBetween(b, c), nullptr);
    // A missing end gives no rib, both when searching and when making one, and an unknown node has
    // the index -1. Callers test these results; nothing is thrown.
    EXPECT_EQ(net().FindRibBetween(a, nullptr), nullptr);
    EXPECT_EQ(net().NewRib(nullptr, a, false), nullptr);
    EXPECT_EQ(net().IndexOfNode(c), 2);
    EXPECT_EQ(net().IndexOfNode(nullptr), -1);
}

TEST_F(PipeNetsTest, AddRibTwiceGivesTheSameRibUnlessManyAreAllowed)
{
    ComPtr<IDispatch> a = addNode();
    ComPtr<IDispatch> b = addNode();
    ComPtr<IDispatch> first = addRib(a, b);
    EXPECT_EQ(handleOf(addRib(a, b)), handleOf(first));
    // The reversed pair finds the same rib, since a rib joins its nodes regardless of direction
    // when duplicates are looked for.
    EXPECT_EQ(handleOf(addRib(b, a)), handleOf(first));
    EXPECT_EQ(net().RibCount(), 1);
    ComPtr<IDispatch> parallel = addRib(a, b, true);
    EXPECT_NE(handleOf(parallel), handleOf(first));
    // The extra rib is a part of its own with its own handle, and each end lists both.
    EXPECT_EQ(net().RibCount(), 2);
    EXPECT_EQ(oleGet(a.get(), QStringLiteral("RibCount")).toInt(), 2);
    // FindRib answers the first.
    EXPECT_EQ(handleOf(oleCall(dispatch(), QStringLiteral("FindRib"), {OleVariant(b), OleVariant(a)}).toDispatch()),
        handleOf(first));
}

TEST_F(PipeNetsTest, NoRibJoinsNodesOfTwoNetworks)
{
    ComPtr<IDispatch> a = addNode();
    ComPtr<TPipeNet> other = makeComObject<TPipeNet>();
    ComPtr<IDispatch> foreign = oleCall(other.get(), QStringLiteral("AddNode")).toDispatch();
    // A pair that cannot be joined gives an empty result without a failure. DeleteNode with the
    // same foreign node does fail, with a message, and leaves the other network's node where it
    // is.
    EXPECT_FALSE(addRib(a, foreign));
    EXPECT_FALSE(oleCall(dispatch(), QStringLiteral("FindRib"), {OleVariant(a), OleVariant(foreign)}).toDispatch());
    // The same node at both ends finds nothing here because no loop was made.
    EXPECT_FALSE(oleCall(dispatch(), QStringLiteral("FindRib"), {OleVariant(a), OleVariant(a)}).toDispatch());
    EXPECT_FALSE(addRib(a, nullptr));
    EXPECT_EQ(net().RibCount(), 0);
    EXPECT_EQ(other->RibCount(), 0);
    EXPECT_EQ(failureOf([&] { oleCall(dispatch(), QStringLiteral("DeleteNode"), {OleVariant(foreign)}); }),
        QStringLiteral("Узел принадлежит другой сети"));
    EXPECT_EQ(other->NodeCount(), 1);
    // Handles are unique across networks, so a number alone is enough to find a part.
    EXPECT_NE(handleOf(foreign), handleOf(a));
}

TEST_F(PipeNetsTest, HandlesFindLivePartsOnly)
{
    TPipeNetNode* node = net().NewNode();
    const std::int32_t handle = node->Handle();
    EXPECT_EQ(TPipeNetPart::FromHandle(handle), node);
    EXPECT_EQ(handleOf(node->AutomationObject().query<IDispatch>()), handle);
    node->Delete();
    EXPECT_EQ(TPipeNetPart::FromHandle(handle), nullptr);
    EXPECT_EQ(TPipeNetPart::FromHandle(0), nullptr);
    // The next node may well take the place of the deleted one, but it must get another handle. A
    // number kept by a script would otherwise lead to a part it was never given for.
    EXPECT_NE(net().NewNode()->Handle(), handle);
}

// The table of handles tells a node from a rib, as the parts themselves no longer can.
TEST_F(PipeNetsTest, AHandleFindsItsPartOnlyAsWhatItIs)
{
    TPipeNetNode* a = net().NewNode();
    TPipeNetNode* b = net().NewNode();
    TPipeNetRib* rib = net().NewRib(a, b, false);
    EXPECT_EQ(TPipeNetNode::FromHandle(a->Handle()), a);
    EXPECT_EQ(TPipeNetRib::FromHandle(rib->Handle()), rib);
    EXPECT_EQ(TPipeNetPart::FromHandle(rib->Handle()), rib);
    EXPECT_EQ(TPipeNetRib::FromHandle(a->Handle()), nullptr);
    EXPECT_EQ(TPipeNetNode::FromHandle(rib->Handle()), nullptr);
    const std::int32_t handle = rib->Handle();
    rib->Delete();
    EXPECT_EQ(TPipeNetRib::FromHandle(handle), nullptr);
    EXPECT_EQ(TPipeNetNode::FromHandle(-1), nullptr);
}

TEST_F(PipeNetsTest, DeletingANodeDeletesItsRibsFirst)
{
    ComPtr<IDispatch> hub = addNode();
    ComPtr<IDispatch> left = addNode();
    ComPtr<IDispatch> right = addNode();
    addRib(hub, left);
    // The hub is the far end of this rib and the near end of the other, so deleting it has to
    // clean up ribs attached in either direction.
    addRib(right, hub);
    addRib(left, right);
    EXPECT_EQ(oleGet(left.get(), QStringLiteral("RibCount")).toInt(), 2);
    oleCall(hub.get(), QStringLiteral("Delete"));
    EXPECT_EQ(net().NodeCount(), 2);
    // Only the rib between left and right survives. Each of the two had two ribs and is left with
    // one, and the remaining parts are numbered from 0 without a gap.
    EXPECT_EQ(net().RibCount(), 1);
    EXPECT_EQ(oleGet(left.get(), QStringLiteral("RibCount")).toInt(), 1);
    EXPECT_EQ(oleGet(right.get(), QStringLiteral("RibCount")).toInt(), 1);
    EXPECT_EQ(net().Node(0)->Index(), 0);
    EXPECT_EQ(net().Node(1)->Index(), 1);
    EXPECT_EQ(net().Rib(0)->Index(), 0);
}

TEST_F(PipeNetsTest, DeletingARibDetachesItFromItsEnds)
{
    TPipeNetNode* a = net().NewNode();
    TPipeNetNode* b = net().NewNode();
    TPipeNetRib* first = net().NewRib(a, b, false);
    TPipeNetRib* second = net().NewRib(b, a, true);
    TPipeNetRib* loop = net().NewRib(a, a, true);
    // A rib from a node to itself is attached twice, once for each end. With the two ribs to b
    // that makes four entries in the list of a.
    EXPECT_EQ(a->RibCount(), 4);
    loop->Delete();
    // Deleting the loop must take out both of its entries and keep the order of the others.
    EXPECT_EQ(a->Ribs().toVector(), (std::vector<TPipeNetRib*> {first, second}));
    first->Delete();
    EXPECT_EQ(a->Ribs().toVector(), (std::vector<TPipeNetRib*> {second}));
    EXPECT_EQ(b->Ribs().toVector(), (std::vector<TPipeNetRib*> {second}));
    EXPECT_EQ(net().RibCount(), 1);
    EXPECT_EQ(second->Index(), 0);
    // Once the first rib is gone the search finds the second, although that one runs from b to a.
    EXPECT_EQ(net().FindRibBetween(a, b), second);
}

// Parts removed, made and read by position in a random order, as a script
// does, against a plain model of the lists: the order of the rest, the
// positions scripts read, a part's Index, its numbers, its links and a
// node's ribs in their order of attachment stay those of removing each part
// from a list. Removing a part used to renumber every later part and link;
// now it leaves its row dead and the lists settle later, so every read is
// checked while rows are dead as well as after the lists settled.
TEST_F(PipeNetsTest, RemovingPartsKeepsTheOrderOfTheRest)
{
    // A rib in the model names its nodes by their model numbers and not by position, as positions
    // change with each removal.
    struct ModelRib
    {
        int id;
        int from;
        int to;
    };
    // The model: nodes and ribs hold the numbers in the order the network should have, ribsOf
    // holds each node's ribs in order of attachment, and the two maps lead from a number to the
    // live part. Numbers are not used again, so a part that turns up where a removed one stood is
    // recognised.
    std::vector<int> nodes;
    std::vector<ModelRib> ribs;
    std::map<int, std::vector<int>> ribsOf;
    std::map<int, TPipeNetNode*> nodeOf;
    std::map<int, TPipeNetRib*> ribOf;
    int nextId = 1;
    // A fixed seed makes the sequence the same in each run, so a failing step can be repeated.
    std::mt19937 random(11);
    const auto pick = [&](std::size_t size) { return std::size_t(random() % size); };

    const auto addNode = [&] {
        const int id = nextId++;
        TPipeNetNode* node = net().NewNode();
        // The height carries the node's model number. Values lie in columns by row, so a column
        // that did not move along with its part would return another node's number. Ribs carry
        // theirs in SupplyFlow for the same reason.
        node->Height() = id;
        nodes.push_back(id);
        nodeOf[id] = node;
    };
    const auto addRib = [&](int from, int to) {
        const int id = nextId++;
        TPipeNetRib* rib = net().NewRib(nodeOf[from], nodeOf[to], true);
        rib->SupplyFlow() = id;
        ribs.push_back({id, from, to});
        // When both ends are the same node, which the random choice allows, the number is entered
        // twice, as the network attaches such a rib twice.
        ribsOf[from].push_back(id);
        ribsOf[to].push_back(id);
        ribOf[id] = rib;
    };
    const auto forgetRib = [&](int id) {
        const auto found = std::find_if(ribs.begin(), ribs.end(), [&](const ModelRib& r) { return r.id == id; });
        // Takes the rib out of both ends' lists. For a loop the first pass removes both entries
        // and the second finds nothing to remove.
        for (const int end : {found->from, found->to}) {
            std::erase(ribsOf[end], id);
        }
        ribs.erase(found);
        ribOf.erase(id);
    };
    const auto removeRib = [&](std::size_t position) {
        const int id = ribs[position].id;
        net().RemoveRib(ribOf[id]);
        forgetRib(id);
    };
    const auto removeNode = [&](std::size_t position) {
        const int id = nodes[position];
        net().RemoveNode(nodeOf[id]);
        // The network removes a node's ribs along with it, so the model does the same. Each call
        // shortens the list that the loop tests, which ends it.
        while (!ribsOf[id].empty()) {
            forgetRib(ribsOf[id].back());
        }
        nodes.erase(nodes.begin() + std::ptrdiff_t(position));
        nodeOf.erase(id);
    };
    // What scripts read by position, which leaves dead rows where they are.
    const auto readByPosition = [&]() -> ::testing::AssertionResult {
        // The counts must leave out dead rows even before the lists settle. They also guard the
        // random choices below, which take positions from the model's sizes.
        if (net().NodeCount() != int(nodes.size()) || net().RibCount() != int(ribs.size())) {
            return ::testing::AssertionFailure() << "counts " << net().NodeCount() << ", " << net().RibCount();
        }
        if (!nodes.empty()) {
            const std::size_t at = pick(nodes.size());
            const ComPtr<IDispatch> node = oleGet(dispatch(), QStringLiteral("Nodes"), {integer(int(at))}).toDispatch();
            if (handleOf(node) != nodeOf[nodes[at]]->Handle() || net().Node(int(at)) != nodeOf[nodes[at]]) {
                return ::testing::AssertionFailure() << "node at " << at;
            }
        }
        if (!ribs.empty()) {
            const std::size_t at = pick(ribs.size());
            const ComPtr<IDispatch> rib = oleGet(dispatch(), QStringLiteral("Ribs"), {integer(int(at))}).toDispatch();
            if (handleOf(rib) != ribOf[ribs[at].id]->Handle()) {
                return ::testing::AssertionFailure() << "rib at " << at;
            }
        }
        // Samples at most three nodes a step, enough to cover the links over many steps without
        // reading the whole network each time.
        for (int check = 0; check < 3 && !nodes.empty(); ++check) {
            const int id = nodes[pick(nodes.size())];
            std::vector<int> attached;
            for (TPipeNetRib* rib : nodeOf[id]->Ribs()) {
                attached.push_back(int(rib->SupplyFlow()));
            }
            // Compares order as well as content: the solver's walk depends on the sequence in
            // which ribs were attached.
            if (attached != ribsOf[id]) {
                return ::testing::AssertionFailure() << "ribs of node " << id;
            }
        }
        return ::testing::AssertionSuccess();
    };
    // The lists whole, which settles them.
    const auto readWhole = [&]() -> ::testing::AssertionResult {
        std::vector<int> nodeIds;
        for (const auto& node : net().Nodes()) {
            // Positions are compared with the running count, so a gap left by a dead row would
            // show at the first node after it.
            if (node->Index() != int(nodeIds.size())) {
                return ::testing::AssertionFailure() << "index of node " << node->Height();
            }
            nodeIds.push_back(int(node->Height()));
        }
        if (nodeIds != nodes) {
            return ::testing::AssertionFailure() << "node order";
        }
        std::size_t k = 0;
        for (const auto& rib : net().Ribs()) {
            if (k >= ribs.size() || int(rib->SupplyFlow()) != ribs[k].id || rib->Index() != int(k)
                || int(rib->NodeFrom()->Height()) != ribs[k].from || int(rib->NodeTo()->Height()) != ribs[k].to
                || net().RibColumns().SupplyFlow[k] != ribs[k].id) {
                return ::testing::AssertionFailure() << "rib at " << k;
            }
            ++k;
        }
        // Reads the raw columns by row. That is valid only because the iteration over Nodes and
        // Ribs above has settled the lists; while rows are dead, row i need not belong to the part
        // at position i.
        for (std::size_t i = 0; i < nodes.size(); ++i) {
            if (net().NodeColumns().Height[i] != nodes[i] || net().IndexOfNode(nodeOf[nodes[i]]) != int(i)) {
                return ::testing::AssertionFailure() << "node row " << i;
            }
        }
        // The loop above stops early if the network has more ribs than the model; this catches the
        // case where it has fewer.
        return k == ribs.size() ? ::testing::AssertionSuccess() : ::testing::AssertionFailure() << "rib count";
    };

    // Starts with a chain of 300 nodes and adds a rib from every fourth node to a random earlier
    // one, so that nodes differ in the number of their ribs.
    for (int i = 0; i < 300; ++i) {
        addNode();
        if (i > 0) {
            addRib(nodes[std::size_t(i - 1)], nodes[std::size_t(i)]);
        }
        if (i > 3 && i % 4 == 0) {
            addRib(nodes[std::size_t(i)], nodes[pick(std::size_t(i))]);
        }
    }
    // Mostly removals first, past the point where the dead outnumber the
    // live; then mostly new parts among the dead rows.
    for (const int removalsInTen : {8, 3}) {
        for (int step = 0; step < 400; ++step) {
            // The roll decides the step. With 8 removals in ten, 0 to 3 remove a node, 4 to 7 a
            // rib, 8 adds a node and 9 a rib. With 3, only 0 removes a node and 1 or 2 a rib, and
            // the other rolls add a node when even and a rib when odd. If the chosen list is empty
            // the roll falls through to the additions.
            const int roll = int(random() % 10);
            if (roll < removalsInTen / 2 && !nodes.empty()) {
                removeNode(pick(nodes.size()));
            } else if (roll < removalsInTen && !ribs.empty()) {
                removeRib(pick(ribs.size()));
            } else if (roll % 2 == 0 || nodes.size() < 2) {
                addNode();
            } else {
                addRib(nodes[pick(nodes.size())], nodes[pick(nodes.size())]);
            }
            ASSERT_TRUE(readByPosition()) << "step " << step;
            // The full reading settles the lists, so doing it at each step would keep dead rows
            // from piling up. Fifty steps in between leave that state to the checks by position.
            if (step % 50 == 49) {
                ASSERT_TRUE(readWhole()) << "step " << step;
            }
        }
    }
    EXPECT_TRUE(readWhole());
}

// The automation DeleteNode and DeleteRib used to take the part off the
// network's list only, leaving ribs that named a removed node.
TEST_F(PipeNetsTest, AutomationDeleteNodeAndDeleteRibDeleteFully)
{
    ComPtr<IDispatch> a = addNode();
    ComPtr<IDispatch> b = addNode();
    ComPtr<IDispatch> c = addNode();
    ComPtr<IDispatch> ab = addRib(a, b);
    addRib(b, c);
    // Removes the middle node of a chain through the network's own method, not through the part's
    // Delete. Both ribs named it and have to go, leaving the outer nodes without any.
    oleCall(dispatch(), QStringLiteral("DeleteNode"), {OleVariant(b)});
    EXPECT_EQ(net().NodeCount(), 2);
    EXPECT_EQ(net().RibCount(), 0);
    EXPECT_EQ(oleGet(a.get(), QStringLiteral("RibCount")).toInt(), 0);
    EXPECT_EQ(oleGet(c.get(), QStringLiteral("RibCount")).toInt(), 0);
    for (const auto& rib : net().Ribs()) {
        EXPECT_NE(net().IndexOfNode(rib->NodeFrom()), -1);
        EXPECT_NE(net().IndexOfNode(rib->NodeTo()), -1);
    }

    ComPtr<IDispatch> ac = addRib(a, c);
    oleCall(dispatch(), QStringLiteral("DeleteRib"), {OleVariant(ac)});
    EXPECT_EQ(net().RibCount(), 0);
    EXPECT_EQ(oleGet(a.get(), QStringLiteral("RibCount")).toInt(), 0);
    EXPECT_FALSE(oleCall(dispatch(), QStringLiteral("FindRib"), {OleVariant(a), OleVariant(c)}).toDispatch());
    // An empty argument stands for no node and is refused with a message of its own, different
    // from the one for a node of another network.
    EXPECT_EQ(failureOf([&] { oleCall(dispatch(), QStringLiteral("DeleteNode"), {OleVariant()}); }),
        QStringLiteral("Узел не задан"));
}

TEST_F(PipeNetsTest, ClearEmptiesTheNetwork)
{
    ComPtr<IDispatch> a = addNode();
    addRib(a, addNode());
    addRib(a, addNode());
    const int before = TPipeNetPart::LiveCount();
    oleCall(dispatch(), QStringLiteral("Clear"));
    EXPECT_EQ(net().NodeCount(), 0);
    EXPECT_EQ(net().RibCount(), 0);
    // Three nodes and two ribs are gone although the script still holds one of the nodes: its
    // object does not keep the part alive.
    EXPECT_EQ(TPipeNetPart::LiveCount(), before - 5);
    // The network stays usable.
    addRib(addNode(), addNode());
    EXPECT_EQ(net().RibCount(), 1);
}

TEST_F(PipeNetsTest, PartsOfOneNetworkOutliveTheClearingOfAnother)
{
    // More parts than one block of the parts' storage holds, in two networks
    // made side by side: clearing one, deleting parts of the other and making
    // new ones leaves every remaining part with its own values.
    const ComPtr<TPipeNet> other = makeComObject<TPipeNet>();
    std::vector<TPipeNetNode*> kept;
    std::vector<TPipeNetRib*> keptRibs;
    for (int i = 0; i < 6000; ++i) {
        TPipeNetNode* node = net().NewNode();
        node->Height() = i;
        kept.push_back(node);
        if (i > 0) {
            TPipeNetRib* rib = net().NewRib(kept[std::size_t(i - 1)], node, true);
            rib->SupplyFlow() = i;
            keptRibs.push_back(rib);
        }
        // The other network grows in step with the first, so that their parts are made in
        // alternation and each clearing or removal happens beside parts that must stay.
        other->NewRib(other->NewNode(), other->NewNode(), true);
    }
    other->Clear();
    // Removes the nodes numbered 0, 3, 6 and so on, 2000 in all, together with their ribs. Rib i
    // joins nodes i - 1 and i and survives only if neither number divides by 3, which leaves 2, 5,
    // 8 up to 5999, also 2000.
    for (int i = 0; i < 6000; i += 3) {
        net().RemoveNode(kept[std::size_t(i)]);
    }
    for (int i = 0; i < 3000; ++i) {
        // The value -1 occurs nowhere in the first network, so a new rib that shared storage with
        // a kept one would give itself away.
        other->NewRib(other->NewNode(), other->NewNode(), true)->SupplyFlow() = -1;
    }
    ASSERT_EQ(net().NodeCount(), 4000);
    for (const auto& node : net().Nodes()) {
        ASSERT_NE(int(node->Height()) % 3, 0);
    }
    for (const auto& rib : net().Ribs()) {
        // Each rib was given the number of its far node, so the ribs' values can be checked
        // against the nodes' without a separate list.
        ASSERT_EQ(rib->SupplyFlow(), rib->NodeTo()->Height());
        ASSERT_EQ(rib->NodeFrom()->Height() + 1, rib->NodeTo()->Height());
    }
    EXPECT_EQ(net().RibCount(), 2000);
    EXPECT_EQ(other->RibCount(), 3000);
}

// A part deleted or cleared while a script still held it used to leave the
// script with a dangling object.
TEST_F(PipeNetsTest, APartHeldAfterItsDeletionFailsWithAMessage)
{
    ComPtr<IDispatch> a = addNode();
    ComPtr<IDispatch> b = addNode();
    ComPtr<IDispatch> rib = addRib(a, b);
    ComPtr<IDispatch> cleared = addNode();
    // Takes the rib along with the node, which lets the test hold two kinds of deleted part, while
    // b and the node called cleared stay live until Clear.
    oleCall(a.get(), QStringLiteral("Delete"));
    const QString deleted = QStringLiteral("Элемент трубопроводной сети удалён");
    EXPECT_EQ(failureOf([&] { oleGet(a.get(), QStringLiteral("Name")); }), deleted);
    EXPECT_EQ(failureOf([&] { oleGet(a.get(), QStringLiteral("RibCount")); }), deleted);
    EXPECT_EQ(failureOf([&] { oleGet(a.get(), QStringLiteral("Handle")); }), deleted);
    EXPECT_EQ(failureOf([&] { oleGet(a.get(), QStringLiteral("Owner")); }), deleted);
    EXPECT_EQ(failureOf([&] { oleCall(a.get(), QStringLiteral("Delete")); }), deleted);
    EXPECT_EQ(failureOf([&] { olePut(rib.get(), QStringLiteral("Pmax"), OleVariant(1.0)); }), deleted);
    EXPECT_EQ(failureOf([&] { oleGet(rib.get(), QStringLiteral("NodeFrom")); }), deleted);
    // Handing a deleted part to the network is refused the same way.
    EXPECT_EQ(failureOf([&] { addRib(a, b); }), deleted);
    EXPECT_EQ(failureOf([&] { oleCall(dispatch(), QStringLiteral("DeleteRib"), {OleVariant(rib)}); }), deleted);
    EXPECT_EQ(failureOf([&] { oleCall(dispatch(), QStringLiteral("CalculateMode"), {OleVariant(a)}); }), deleted);

    oleCall(dispatch(), QStringLiteral("Clear"));
    EXPECT_EQ(failureOf([&] { olePut(cleared.get(), QStringLiteral("Height"), OleVariant(3.0)); }), deleted);
    EXPECT_EQ(failureOf([&] { oleGet(b.get(), QStringLiteral("Q")); }), deleted);

    // The failure is a status with error information, never a crash of the caller.
    ComPtr<IPipeNetNode> node = b.query<IPipeNetNode>();
    double value = 0;
    // Called directly, without dispatch, the getter reports E_FAIL and leaves the message in the
    // error information, where takeErrorInfo finds it. The dispatch calls above turn the same
    // failure into an exception.
    EXPECT_EQ(node->get_Pnom(&value), E_FAIL);
    ComPtr<IErrorInfo> info = takeErrorInfo();
    ASSERT_TRUE(info);
    QString description;
    info->GetDescription(&description);
    EXPECT_EQ(description, deleted);
}

// --- Names and tags in the network's store ------------------------------------------

// A rename between the two storages of a text (inside the part up to two
// units, in the store beyond) must leave the other parts' texts alone.
struct RenameCase
{
    const char* name;
    const char16_t* before;
    const char16_t* after;
};

// Adds the rename cases to the ordinary fixture, so these tests share its network and its check
// for parts left over.
class PipeNetsRename : public PipeNetsTest, public testing::WithParamInterface<RenameCase>
{
};

TEST_P(PipeNetsRename, ChangesOnlyThePartRenamed)
{
    const QString before = text(GetParam().before);
    const QString after = text(GetParam().after);
    TPipeNetNode* left = net().NewNode();
    TPipeNetNode* node = net().NewNode();
    TPipeNetNode* right = net().NewNode();
    TPipeNetRib* rib = net().NewRib(left, node, false);
    // The neighbours cover both storages: a name of five letters lies in the store, one of a
    // single letter in the part itself. Either would show a write that went past its own text.
    left->SetName(u"Левый");
    right->SetName(u"П");
    // Both parts receive the same text as name and as tag. Later only the node's name and the
    // rib's tag change, and the two that were not touched must still read the first text.
    for (TPipeNetPart* part : std::initializer_list<TPipeNetPart*> {node, rib}) {
        part->SetName(before);
        part->SetTag(before);
    }
    EXPECT_EQ(node->Name(), before);

    node->SetName(after);
    rib->SetTag(after);
    EXPECT_EQ(node->Name(), after);
    EXPECT_EQ(node->Tag(), before);
    EXPECT_EQ(rib->Name(), before);
    EXPECT_EQ(rib->Tag(), after);
    EXPECT_EQ(left->Name(), u"Левый");
    EXPECT_EQ(right->Name(), u"П");

    // The same through the node's twin, as a script renames it.
    ComPtr<IDispatch> twin = node->AutomationObject().query<IDispatch>();
    olePut(twin.get(), QStringLiteral("Name"), OleVariant(before));
    EXPECT_EQ(oleGet(twin.get(), QStringLiteral("Name")).toString(), before);
    olePut(twin.get(), QStringLiteral("Tag"), OleVariant(after));
    EXPECT_EQ(oleGet(twin.get(), QStringLiteral("Tag")).toString(), after);
}

INSTANTIATE_TEST_SUITE_P(PipeNets, PipeNetsRename,
    testing::Values(RenameCase {"Longer", u"Уч. 1", u"Участок магистрали № 1"},
        RenameCase {"Shorter", u"Участок магистрали № 1", u"Уч. 1"}, RenameCase {"ToEmpty", u"Котельная", u""},
        RenameCase {"FromEmpty", u"", u"Котельная"}, RenameCase {"ShortToLong", u"1", u"Узел 1"},
        RenameCase {"LongToShort", u"Узел 1", u"-1"}, RenameCase {"Same", u"Узел", u"Узел"}),
    [](const auto& row) { return std::string(row.param.name); });

// A script that renames a part over and over must not grow the network
// without end: the old names go once they outweigh the rest.
TEST_F(PipeNetsTest, ManyRenamesKeepTheStoreBoundedAndTheNamesIntact)
{
    std::vector<TPipeNetNode*> nodes;
    for (int i = 0; i < 1000; ++i) {
        nodes.push_back(net().NewNode());
        nodes.back()->SetName(QStringLiteral("Узел %1").arg(i));
        // A tag of 1 or none at all takes no room in the store, so the size measured below comes
        // from the names alone.
        nodes.back()->SetTag(i % 2 ? QStringView(u"1") : QStringView());
    }
    TPipeNetNode* renamed = nodes[500];
    std::size_t largest = 0;
    for (int i = 0; i < 200000; ++i) {
        renamed->SetName(i % 2 ? QStringLiteral("Переименованный узел %1").arg(i) : QStringLiteral("Узел %1").arg(i));
        // The largest size is kept from all the renames, because compacting shrinks the store
        // again and its size at the end would hide a temporary growth.
        largest = std::max(largest, net().TextBytes());
    }
    std::size_t live = 0;
    for (const auto& node : net().Nodes()) {
        // Adds up what the names need in bytes. The store holds live text and garbage, and garbage
        // may grow about as large as the live text before it is dropped, which is why the limit
        // below counts this sum twice.
        live += node->NameBytes().size();
    }
    // Garbage never outweighs the live text, the parts' references and a small slack together.
    EXPECT_LE(largest, 2 * live + 100 + 2 * 1000 + 4096);
    EXPECT_EQ(renamed->Name(), QStringLiteral("Переименованный узел 199999"));
    for (int i = 0; i < 1000; ++i) {
        // The renamed node was checked above. The others must have come through each compacting
        // with name and tag unchanged, including the tags that are empty.
        if (i != 500) {
            ASSERT_EQ(nodes[std::size_t(i)]->Name(), QStringLiteral("Узел %1").arg(i));
            ASSERT_EQ(nodes[std::size_t(i)]->Tag(), i % 2 ? QStringLiteral("1") : QString());
        }
    }
}

// A part named after another just as the store is compacted reads the other's
// text from the store being replaced.
TEST_F(PipeNetsTest, APartNamedAfterAnotherKeepsTheTextThroughCompacting)
{
    TPipeNetNode* source = net().NewNode();
    TPipeNetNode* copy = net().NewNode();
    source->SetName(u"Котельная «Северная»");
    // The size of one copy of the name is the measure for what follows.
    const std::size_t start = net().TextBytes();
    // Counts the rounds that end with a small store. The first round is left out because it is
    // small without any compacting: the first text, the copy and the renewed name make three times
    // the starting size. In a later round the store can be that small only if garbage was dropped
    // in between.
    std::size_t shrunk = 0;
    for (int i = 0; i < 10000; ++i) {
        copy->SetName(source->Name());
        source->SetName(copy->Name());
        // Compacted: the two live names and the one added since, where garbage grows to thousands of bytes.
        shrunk += net().TextBytes() <= 3 * start && i > 0;
    }
    EXPECT_GT(shrunk, 0u) << "the store was never compacted";
    EXPECT_EQ(source->Name(), u"Котельная «Северная»");
    EXPECT_EQ(copy->Name(), u"Котельная «Северная»");
}

TEST_F(PipeNetsTest, NamesOfTheRemainingPartsSurviveRemovalsAndCompacting)
{
    std::vector<TPipeNetNode*> nodes;
    for (int i = 0; i < 300; ++i) {
        nodes.push_back(net().NewNode());
        nodes.back()->SetName(QStringLiteral("Потребитель %1").arg(i));
        if (i > 0) {
            // The rib bears the number of the node it leads to, which lets the end of the test
            // check each rib against its node.
            net().NewRib(nodes[std::size_t(i) - 1], nodes.back(), false)->SetName(QStringLiteral("Уч. %1").arg(i));
        }
    }
    // Deletes 299, 296 and so on down to 2, so node 0, which is renamed below, stays. Ribs at a
    // deleted node go with it, and their names become garbage too.
    for (int i = 299; i > 0; i -= 3) {
        nodes[std::size_t(i)]->Delete();
    }
    // Thousands of renames of a single node produce the garbage that makes the store compact while
    // the other names are live.
    for (int i = 0; i < 5000; ++i) {
        nodes[0]->SetName(QStringLiteral("Котельная %1").arg(i));
    }
    EXPECT_EQ(nodes[0]->Name(), u"Котельная 4999");
    for (const auto& node : net().Nodes()) {
        if (node.get() != nodes[0]) {
            ASSERT_TRUE(node->Name().startsWith(u"Потребитель ")) << node->Name().toStdString();
        }
    }
    for (const auto& rib : net().Ribs()) {
        // The word before the number and its blank take 12 characters, so the rest is the number.
        // The far node of a rib is never node 0, whose name has another form.
        const int to = rib->NodeTo()->Name().mid(12).toInt();
        ASSERT_EQ(rib->Name(), QStringLiteral("Уч. %1").arg(to));
    }
}

// A node's consumer and solver records lie in tables of the network by a
// number the node keeps: ordering must not mix them up, a deleted node's
// record must come back to the next node reset, and a record in use must
// never be handed out twice.
TEST_F(PipeNetsTest, ANodesRecordsFollowItThroughOrderingDeletionAndReuse)
{
    std::vector<TPipeNetNode*> nodes;
    for (int i = 0; i < 200; ++i) {
        nodes.push_back(net().NewNode());
        if (i > 0) {
            net().NewRib(nodes[std::size_t(i) - 1], nodes.back(), false);
        }
        // Multiples of 3 get a consumer record and multiples of 5 a solver record, so the nodes
        // cover all four combinations: 15 has both, 1 has neither. The values are derived from the
        // node's number and its sign, which exposes swapped records.
        if (i % 3 == 0) {
            nodes.back()->MutableConsumer().HeatingFlow = i;
            nodes.back()->MutableConsumer().RequiredHead = -i;
        }
        if (i % 5 == 0) {
            nodes.back()->MutableState().Pnom = 1000 + i;
        }
    }
    // From the middle: the order changes for nearly every node.
    net().OrderFromSource(nodes[100]);
    // Deletes 29 nodes, some with records and some without. Their entries are cleared here, so
    // that the final loop skips them.
    for (int i = 199; i >= 0; i -= 7) {
        nodes[std::size_t(i)]->Delete();
        nodes[std::size_t(i)] = nullptr;
    }
    // The freed records go to new nodes, which must read the defaults and write their own.
    std::vector<TPipeNetNode*> fresh;
    for (int i = 0; i < 40; ++i) {
        TPipeNetNode* node = net().NewNode();
        // Reads before the first write: a record that came back from a deleted node must not show
        // its former values.
        EXPECT_EQ(node->Consumer().HeatingFlow, 0);
        EXPECT_EQ(node->Consumer().RequiredHead, 0);
        EXPECT_FALSE(node->HasState());
        EXPECT_EQ(node->State().Pnom, 0);
        node->MutableConsumer().HeatingFlow = 5000 + i;
        EXPECT_EQ(node->MutableState().Pnom, 0) << "a record made again starts from the defaults";
        node->MutableState().Pnom = 6000 + i;
        fresh.push_back(node);
    }
    for (int i = 0; i < 200; ++i) {
        const TPipeNetNode* node = nodes[std::size_t(i)];
        if (!node) {
            continue;
        }
        // The nodes kept from the start must have the values of their own numbers, and those that
        // never had a record must still have none. A record given both to an old and a new node
        // would show 5000 or 6000 here.
        EXPECT_EQ(node->Consumer().HeatingFlow, i % 3 == 0 ? i : 0) << i;
        EXPECT_EQ(node->Consumer().RequiredHead, i % 3 == 0 ? -i : 0) << i;
        EXPECT_EQ(node->HasState(), i % 5 == 0) << i;
        EXPECT_EQ(node->State().Pnom, i % 5 == 0 ? 1000 + i : 0) << i;
    }
    for (int i = 0; i < 40; ++i) {
        EXPECT_EQ(fresh[std::size_t(i)]->Consumer().HeatingFlow, 5000 + i);
        EXPECT_EQ(fresh[std::size_t(i)]->State().Pnom, 6000 + i);
    }
    // After clearing, new nodes start from nothing again.
    ASSERT_EQ(net().Clear(), S_OK);
    TPipeNetNode* node = net().NewNode();
    EXPECT_EQ(node->Consumer().HeatingFlow, 0);
    EXPECT_FALSE(node->HasState());
    node->MutableConsumer().HotWaterFlow = 7;
    EXPECT_EQ(node->Consumer().HotWaterFlow, 7);
}

// A tag other than the ordering's flag lies in the network's tag column at
// its part's row: it follows the part as rows die and settle, through the
// store's compacting and the ordering's moves, and goes with the part. The
// column is made only by the first such tag and dropped by the ordering.
TEST_F(PipeNetsTest, TagTextsFollowTheirPartsThroughRemovalsSettlingAndCompacting)
{
    // Covers the kinds of tag: none, the ordering's flag, and others of one or two characters and
    // of a whole phrase. The texts 11 and -1 resemble the flag but are not, so they need the
    // column like any other text.
    const QString tags[] = {QString(), QStringLiteral("1"), QStringLiteral("7"), QStringLiteral("Узел на пути"),
        QStringLiteral("11"), QStringLiteral("-1")};
    constexpr int Count = 60;
    std::vector<TPipeNetNode*> nodes;
    std::vector<TPipeNetRib*> ribs;
    for (int i = 0; i < Count; ++i) {
        nodes.push_back(net().NewNode());
        // Gives some nodes the flag and the rest nothing, the two states that are kept without the
        // column, as the check after the loop shows.
        nodes.back()->SetTag(i % 6 == 1 ? tags[1] : QString());
        if (i > 0) {
            ribs.push_back(net().NewRib(nodes[std::size_t(i) - 1], nodes.back(), false));
        }
    }
    EXPECT_FALSE(net().NodeColumns().Tag.made()) << "flags alone need no column";
    EXPECT_FALSE(net().RibColumns().Tag.made());
    // Repeats the six tags along the chain, so the expected tag follows from a number alone and no
    // second list is needed.
    const auto tagOf = [&](int i) { return tags[std::size_t(i) % std::size(tags)]; };
    for (int i = 0; i < Count; ++i) {
        nodes[std::size_t(i)]->SetTag(tagOf(i));
        if (i + 1 < Count) {
            // Shifted by three, which gives a rib a tag different from those of both its nodes. A
            // text read from the wrong table would not match.
            ribs[std::size_t(i)]->SetTag(tagOf(i + 3));
        }
    }
    EXPECT_TRUE(net().NodeColumns().Tag.made());
    EXPECT_TRUE(net().RibColumns().Tag.made());
    // Every third node goes with its ribs, the lists left unsettled at first.
    std::vector<bool> gone(Count, false);
    std::vector<bool> ribGone(Count - 1, false);
    for (int i = 2; i < Count; i += 3) {
        // Marks the node and the ribs on both sides of it. Node 2, for example, takes along rib 1,
        // which leads to it, and rib 2, which leaves it; only the last node has no rib after it.
        gone[std::size_t(i)] = true;
        ribGone[std::size_t(i) - 1] = true;
        if (i + 1 < Count) {
            ribGone[std::size_t(i)] = true;
        }
        nodes[std::size_t(i)]->Delete();
    }
    const auto check = [&](const char* when) {
        // Goes through the parts still alive and checks the tag in three ways: as text, by
        // comparison and by mere presence. They have to agree in each state, whether rows are
        // dead, settled or moved.
        for (int i = 0; i < Count; ++i) {
            if (!gone[std::size_t(i)]) {
                ASSERT_EQ(nodes[std::size_t(i)]->Tag(), tagOf(i)) << when << ", node " << i;
                ASSERT_TRUE(nodes[std::size_t(i)]->TagIs(tagOf(i))) << when << ", node " << i;
                ASSERT_EQ(nodes[std::size_t(i)]->HasTag(), !tagOf(i).isEmpty()) << when << ", node " << i;
            }
            if (i + 1 < Count && !ribGone[std::size_t(i)]) {
                ASSERT_EQ(ribs[std::size_t(i)]->Tag(), tagOf(i + 3)) << when << ", rib " << i;
            }
        }
    };
    check("unsettled");
    // Drops the dead rows at a known moment, so the same checks run before and after it.
    net().settle();
    check("settled");
    // Renaming over and over compacts the store more than once.
    for (int i = 0; i < 20000; ++i) {
        nodes[0]->SetName(QStringLiteral("Котельная, вариант %1").arg(i));
    }
    check("compacted");
    // A part made now takes a row of the column too.
    TPipeNetNode* late = net().NewNode();
    EXPECT_TRUE(late->Tag().isNull());
    late->SetTag(u"поздний");
    check("after a new node");
    EXPECT_EQ(late->Tag(), u"поздний");
    // Setting the flag or nothing lets the text go.
    nodes[3]->SetTag(u"1");
    EXPECT_EQ(nodes[3]->Tag(), u"1");
    // Puts the phrase back after the flag: a tag that had given up its text must be able to take
    // one again.
    nodes[3]->SetTag(tags[3]);
    EXPECT_EQ(nodes[3]->Tag(), tags[3]);

    // Node 2 is gone, so the walk reaches only nodes 0 and 1. The late node has no ribs and ends
    // without a tag, its text dropped together with the column.
    net().OrderFromSource(nodes[0]);
    EXPECT_FALSE(net().NodeColumns().Tag.made()) << "the ordering's flags replace every node's text";
    EXPECT_EQ(nodes[1]->Tag(), u"1");
    EXPECT_TRUE(late->Tag().isEmpty());
    EXPECT_TRUE(net().RibColumns().Tag.made()) << "the ribs keep theirs";
    // The ordering marks nodes only. Rib 0 joins the two nodes that were reached, and its tag is
    // still the text set at the start.
    EXPECT_EQ(ribs[0]->Tag(), tagOf(3));
}

// The solver's fields of a node lie in a record the first write makes, named
// from a column of the network that the first such write makes: a network
// nobody solves has none. The records follow their nodes as rows die, settle
// and are reordered, and a node that goes gives its record back.
TEST_F(PipeNetsTest, SolverFieldsFollowTheirNodesAndNeedNoColumnUntilWritten)
{
    // Forty nodes in a chain, of which the odd ones will have records, so that nodes with and
    // without fields alternate in each state checked below.
    constexpr int Count = 40;
    std::vector<TPipeNetNode*> nodes;
    for (int i = 0; i < Count; ++i) {
        nodes.push_back(net().NewNode());
        if (i > 0) {
            net().NewRib(nodes[std::size_t(i) - 1], nodes.back(), false);
        }
    }
    EXPECT_FALSE(nodes[5]->HasState());
    EXPECT_EQ(nodes[5]->State().Pnom, 0);
    EXPECT_FALSE(net().NodeColumns().StateRecord.made()) << "reading makes nothing";
    // Every other node gets its fields, the ones after the first read with the defaults.
    for (int i = 1; i < Count; i += 2) {
        // Two fields with opposite signs are written, so that a record reset or exchanged in part
        // is noticed.
        nodes[std::size_t(i)]->MutableState().Pnom = i;
        nodes[std::size_t(i)]->MutableState().TreeIndex = -i;
    }
    EXPECT_TRUE(net().NodeColumns().StateRecord.made());
    std::vector<bool> gone(Count, false);
    // Deletes 3, 7, 11 and so on up to 39, all of them nodes with records. The odd nodes 1, 5, 9
    // and their like keep theirs, and the freed records wait for a new node.
    for (int i = 3; i < Count; i += 4) {
        nodes[std::size_t(i)]->Delete();
        gone[std::size_t(i)] = true;
    }
    const auto check = [&](const char* when) {
        for (int i = 0; i < Count; ++i) {
            if (gone[std::size_t(i)]) {
                continue;
            }
            const TPipeNetNode* node = nodes[std::size_t(i)];
            // Having a record is checked beside the values: an even node must read zeros because
            // it has none, not because it was given an empty one.
            ASSERT_EQ(node->HasState(), i % 2 == 1) << when << ", node " << i;
            ASSERT_EQ(node->State().Pnom, i % 2 ? i : 0) << when << ", node " << i;
            ASSERT_EQ(node->State().TreeIndex, i % 2 ? -i : 0) << when << ", node " << i;
        }
    };
    check("unsettled");
    net().settle();
    check("settled");
    // From the far end, so that the rows turn round.
    net().OrderFromSource(nodes[Count - 2]);
    // Node 39 was deleted, so the ordering began at 38 and reached 37 and 36 before the gap left
    // by 35. The other nodes were not reached and keep their fields as well.
    check("ordered");
    // A node made now starts without fields; its first write takes a record given back.
    TPipeNetNode* late = net().NewNode();
    EXPECT_FALSE(late->HasState());
    late->MutableState().Q = 2.5;
    EXPECT_EQ(late->State().Q, 2.5);
    EXPECT_EQ(late->State().Pnom, 0) << "a record given back comes reset";
    check("after a new node");
}

// Ordering flags every reached node with one text; changing one node's flag
// must not change the others'.
TEST_F(PipeNetsTest, ASharedTagChangedOnOneNodeStaysOnThatNode)
{
    std::vector<TPipeNetNode*> chain;
    for (int i = 0; i < 5; ++i) {
        chain.push_back(net().NewNode());
        if (i > 0) {
            net().NewRib(chain[std::size_t(i) - 1], chain.back(), false);
        }
    }
    TPipeNetNode* apart = net().NewNode();
    net().OrderFromSource(chain[0]);
    // Two kinds of change to a flagged node: another text, and no tag at all. Its neighbours on
    // both sides must keep the flag.
    chain[2]->SetTag(u"особый узел");
    chain[3]->SetTag({});
    const QString expected[]
        = {QStringLiteral("1"), QStringLiteral("1"), QStringLiteral("особый узел"), QString(), QStringLiteral("1")};
    for (std::size_t i = 0; i < chain.size(); ++i) {
        EXPECT_EQ(chain[i]->Tag(), expected[i]) << i;
    }
    EXPECT_TRUE(apart->Tag().isEmpty());
    // A second ordering sets the flag again on all five nodes, replacing the special text and
    // filling the empty tag. The node without ribs is still not reached.
    net().OrderFromSource(chain[0]);
    for (TPipeNetNode* node : chain) {
        EXPECT_EQ(node->Tag(), u"1");
    }
    EXPECT_TRUE(apart->Tag().isEmpty());
}

// A script may hold a part of a network it then clears: the part's name is
// gone with it, while the network names its new parts afresh.
TEST_F(PipeNetsTest, ANameReadAfterClearingFailsAndNewPartsAreNamedAfresh)
{
    // Held by the script across the clearing, with a long name that needs the store and a tag of
    // its own.
    ComPtr<IDispatch> held = addNode();
    olePut(held.get(), QStringLiteral("Name"), OleVariant(QStringLiteral("Котельная «Северная»")));
    olePut(held.get(), QStringLiteral("Tag"), OleVariant(QStringLiteral("7")));
    oleCall(dispatch(), QStringLiteral("Clear"));
    const QString deleted = QStringLiteral("Элемент трубопроводной сети удалён");
    EXPECT_EQ(failureOf([&] { oleGet(held.get(), QStringLiteral("Name")); }), deleted);
    EXPECT_EQ(failureOf([&] { oleGet(held.get(), QStringLiteral("Tag")); }), deleted);
    EXPECT_EQ(failureOf([&] { olePut(held.get(), QStringLiteral("Name"), OleVariant(QStringLiteral("x"))); }), deleted);
    EXPECT_EQ(net().TextBytes(), 0u) << "clearing drops every text";

    ComPtr<IDispatch> fresh = addNode();
    olePut(fresh.get(), QStringLiteral("Name"), OleVariant(QStringLiteral("Насосная")));
    EXPECT_EQ(oleGet(fresh.get(), QStringLiteral("Name")).toString(), QStringLiteral("Насосная"));
    EXPECT_EQ(oleGet(fresh.get(), QStringLiteral("Tag")).toString(), QString());
    // Asked once more after a new node was made and named. The new node may take the old one's
    // place in memory, and the held object must not begin to speak for it.
    EXPECT_EQ(failureOf([&] { oleGet(held.get(), QStringLiteral("Name")); }), deleted);
}

TEST_F(PipeNetsTest, ScriptsSeeOneObjectForAPart)
{
    TPipeNetNode* node = net().NewNode();
    ComPtr<IPipeNetNode> first = node->AutomationObject();
    ComPtr<IDispatch> second = oleGet(dispatch(), QStringLiteral("Nodes"), {integer(0)}).toDispatch();
    // The object handed out in C++ and the one a script gets from Nodes are the same, so scripts
    // can compare parts for identity.
    EXPECT_EQ(first.query<IUnknown>().get(), second.query<IUnknown>().get());
    EXPECT_TRUE(first.query<IPipeNetPart>());
    // A node's object answers for a node and for a part only. A script or client that asks it for
    // a rib or a network must be told no.
    EXPECT_FALSE(first.query<IPipeNetRib>());
    EXPECT_FALSE(first.query<IPipeNet>());
}

// The network keeps a twin only while a script holds it: one asked for
// again after its release is a new object, and one that outlives its part
// leaves nothing behind for the network's other parts.
TEST_F(PipeNetsTest, ATwinLetGoIsMadeAfreshAndATwinOfADeletedPartIsForgotten)
{
    TPipeNetNode* a = net().NewNode();
    TPipeNetNode* b = net().NewNode();
    TPipeNetRib* rib = net().NewRib(a, b, false);
    // Taken after the three parts are made, as making parts creates no COM objects. The two
    // objects asked for in the block are then the only difference.
    const std::int32_t objects = comObjectCount();
    {
        ComPtr<IPipeNetNode> twin = a->AutomationObject();
        ComPtr<IPipeNetRib> ribTwin = rib->AutomationObject();
        EXPECT_EQ(comObjectCount(), objects + 2);
    }
    EXPECT_EQ(comObjectCount(), objects);
    ComPtr<IDispatch> again = a->AutomationObject().query<IDispatch>();
    olePut(again.get(), QStringLiteral("Name"), OleVariant(QStringLiteral("Котельная")));
    EXPECT_EQ(a->Name(), u"Котельная");
    // The rib's first object was let go at the end of the block. The new one has to stand for the
    // same part, which the handle shows.
    EXPECT_EQ(
        oleGet(rib->AutomationObject().query<IDispatch>().get(), QStringLiteral("Handle")).toInt(), rib->Handle());

    ComPtr<IDispatch> orphan = b->AutomationObject().query<IDispatch>();
    b->Delete();
    // The new node may come to lie where b was. The orphan still belongs to b, so c needs an
    // object of its own, and releasing the orphan afterwards must not remove c's from the
    // network's table.
    TPipeNetNode* c = net().NewNode();
    ComPtr<IDispatch> fresh = c->AutomationObject().query<IDispatch>();
    EXPECT_NE(fresh.get(), orphan.get());
    EXPECT_EQ(oleGet(fresh.get(), QStringLiteral("Handle")).toInt(), c->Handle());
    orphan = nullptr;
    EXPECT_EQ(c->AutomationObject().query<IDispatch>().get(), fresh.get()) << "the orphan's release kept c's twin";
}

// The network and its parts used to hold each other with counted references,
// so a network that a script never cleared was never freed.
TEST_F(PipeNetsTest, ANetworkIsFreedWithItsLastReference)
{
    const int parts = TPipeNetPart::LiveCount();
    const std::int32_t objects = comObjectCount();
    ComPtr<IDispatch> kept;
    {
        // Does not use the fixture's network, because here the last reference has to go in the
        // middle of the test.
        ComPtr<IDispatch> network = makeComObject<TPipeNet>().query<IDispatch>();
        ComPtr<IDispatch> a = oleCall(network.get(), QStringLiteral("AddNode")).toDispatch();
        ComPtr<IDispatch> b = oleCall(network.get(), QStringLiteral("AddNode")).toDispatch();
        oleCall(network.get(), QStringLiteral("AddRib"), {OleVariant(a), OleVariant(b), OleVariant(false)});
        kept = b;
    }
    // A part a script keeps keeps its network.
    EXPECT_EQ(TPipeNetPart::LiveCount(), parts + 3);
    // Reaches the network through the part alone, since the block's own reference is gone. The
    // owner is then released before the kept part, which makes the part the last holder.
    ComPtr<IDispatch> owner = oleGet(kept.get(), QStringLiteral("Owner")).toDispatch();
    EXPECT_EQ(oleGet(owner.get(), QStringLiteral("NodeCount")).toInt(), 2);
    owner = nullptr;
    kept = nullptr;
    // Two nodes and one rib were alive until now, and the last release has to free them and the
    // network without a call of Clear.
    EXPECT_EQ(TPipeNetPart::LiveCount(), parts);
    EXPECT_EQ(comObjectCount(), objects);
}

// --- Ordering from the source ------------------------------------------------------

QStringList namesInOrder(const TPipeNet& net)
{
    // Lists names instead of pointers, so that a wrong order can be read from the failure message.
    QStringList names;
    for (const auto& node : net.Nodes()) {
        names.append(node->Name());
    }
    return names;
}

TEST_F(PipeNetsTest, OrderFromSourceListsTheNodesBreadthFirst)
{
    // Added out of order; ribs attached in the order that decides the walk.
    std::map<QString, TPipeNetNode*> nodes;
    for (const char* name : {"e", "c", "s", "a", "d", "b"}) {
        TPipeNetNode* node = net().NewNode();
        node->SetName(QString::fromLatin1(name));
        node->SetTag(QStringLiteral("x"));
        nodes[node->Name()] = node;
    }
    auto join = [&](const char* from, const char* to) { net().NewRib(nodes[from], nodes[to], false); };
    // The sequence of these calls is the order in which a node's ribs are followed, and some ribs
    // point towards the source to show that direction does not matter. From s the walk finds b and
    // then a, from b it finds d, from a it finds c, and from d at last e.
    join("s", "b");
    join("a", "s");
    join("b", "d");
    join("a", "c");
    join("c", "d");
    join("d", "e");
    net().OrderFromSource(nodes["s"]);
    EXPECT_EQ(namesInOrder(net()), (QStringList {"s", "b", "a", "d", "c", "e"}));
    for (int i = 0; i < net().NodeCount(); ++i) {
        // The tag x given above must be replaced by the flag, and a node's index must agree with
        // its new position.
        EXPECT_EQ(net().Node(i)->Tag(), QStringLiteral("1"));
        EXPECT_EQ(net().IndexOfNode(net().Node(i)), i);
    }
    EXPECT_EQ(net().RibCount(), 6);
}

TEST_F(PipeNetsTest, OrderFromSourceKeepsNodeTenAfterNodeNine)
{
    // A chain of twelve nodes added from its end: positions past 9 must
    // compare as numbers, as the tree calculation compares them.
    std::vector<TPipeNetNode*> chain(12);
    // Made in reverse, so that node 0 starts at position 11 and the ordering has to move the
    // nodes. Names carry the intended position.
    for (int i = 11; i >= 0; --i) {
        chain[std::size_t(i)] = net().NewNode();
        chain[std::size_t(i)]->SetName(QString::number(i));
    }
    for (std::size_t i = 0; i + 1 < chain.size(); ++i) {
        // Each rib points towards the source, against the walk.
        net().NewRib(chain[i + 1], chain[i], false);
    }
    net().OrderFromSource(chain[0]);
    for (int i = 0; i < 12; ++i) {
        EXPECT_EQ(net().IndexOfNode(chain[std::size_t(i)]), i);
    }
    EXPECT_GT(net().IndexOfNode(chain[10]), net().IndexOfNode(chain[9]));
    EXPECT_EQ(net().Node(10)->Name(), QStringLiteral("10"));
}

// Nodes the source cannot reach used to be lost or repeated when Nodes was
// rewritten from the shorter work list.
TEST_F(PipeNetsTest, OrderFromSourceKeepsUnreachedNodesAfterTheReachedOnes)
{
    std::map<QString, TPipeNetNode*> nodes;
    for (const char* name : {"x", "a", "y", "s", "z", "b"}) {
        TPipeNetNode* node = net().NewNode();
        node->SetName(QString::fromLatin1(name));
        nodes[node->Name()] = node;
    }
    net().NewRib(nodes["s"], nodes["a"], false);
    net().NewRib(nodes["b"], nodes["a"], false);
    // Joins two of the unreached nodes. They form a group of their own, and that rib must not
    // bring them into the walk.
    net().NewRib(nodes["y"], nodes["z"], false);
    net().OrderFromSource(nodes["s"]);
    // The reached nodes come first in the order of the walk. The other three follow in the order
    // in which they were added, x, y, z.
    EXPECT_EQ(namesInOrder(net()), (QStringList {"s", "a", "b", "x", "y", "z"}));
    for (const char* reached : {"s", "a", "b"}) {
        EXPECT_EQ(nodes[reached]->Tag(), QStringLiteral("1"));
    }
    for (const char* unreached : {"x", "y", "z"}) {
        EXPECT_EQ(nodes[unreached]->Tag(), QString());
    }
    std::set<TPipeNetNode*> distinct;
    for (const auto& node : net().Nodes()) {
        distinct.insert(node.get());
    }
    // A node listed twice would push another out while the count stayed right, so the distinct
    // nodes are counted.
    EXPECT_EQ(distinct.size(), 6u);
}

TEST_F(PipeNetsTest, OrderFromSourceRefusesAForeignSource)
{
    net().NewNode();
    ComPtr<TPipeNet> other = makeComObject<TPipeNet>();
    TPipeNetNode* foreign = other->NewNode();
    // A source from another network and no source at all are refused by exception, and the network
    // keeps its node.
    EXPECT_THROW(net().OrderFromSource(foreign), EPipeNetError);
    EXPECT_THROW(net().OrderFromSource(static_cast<TPipeNetNode*>(nullptr)), EPipeNetError);
    EXPECT_EQ(net().NodeCount(), 1);
}

TEST_F(PipeNetsTest, ScriptsOrderTheNodesFromTheirSource)
{
    ComPtr<IDispatch> far = addNode();
    ComPtr<IDispatch> middle = addNode();
    ComPtr<IDispatch> source = addNode();
    ComPtr<IDispatch> alone = addNode();
    // The ribs lead towards the source, and the source was added third, so neither the order of
    // adding nor the direction of the ribs gives the expected result by chance.
    addRib(far, middle);
    addRib(middle, source);
    oleCall(dispatch(), QStringLiteral("OrderFromSource"), {OleVariant(source)});
    std::vector<std::int32_t> order;
    for (int i = 0; i < 4; ++i) {
        order.push_back(handleOf(oleGet(dispatch(), QStringLiteral("Nodes"), {integer(i)}).toDispatch()));
    }
    // Handles stay with their parts when positions change, which makes them fit for comparing the
    // order seen by a script.
    EXPECT_EQ(order, (std::vector<std::int32_t> {handleOf(source), handleOf(middle), handleOf(far), handleOf(alone)}));
    EXPECT_EQ(oleGet(alone.get(), QStringLiteral("Tag")).toString(), QString());

    const QString foreign = QStringLiteral("Узел-источник не принадлежит сети");
    // An empty argument gets the same message as a foreign node: neither belongs to this network.
    EXPECT_EQ(failureOf([&] { oleCall(dispatch(), QStringLiteral("OrderFromSource"), {OleVariant()}); }), foreign);
    ComPtr<IDispatch> other = makeComObject<TPipeNet>().query<IDispatch>();
    ComPtr<IDispatch> stranger = oleCall(other.get(), QStringLiteral("AddNode")).toDispatch();
    EXPECT_EQ(
        failureOf([&] { oleCall(dispatch(), QStringLiteral("OrderFromSource"), {OleVariant(stranger)}); }), foreign);
    oleCall(other.get(), QStringLiteral("Clear"));
}

// --- Members that wait for their units ------------------------------------------

TEST_F(PipeNetsTest, CalculateModeWithoutABaseNodeDoesNothing)
{
    addNode();
    // Passes a null object, which is a valid argument and not a wrong type. The call returns
    // without a failure and without counting an iteration.
    oleCall(dispatch(), QStringLiteral("CalculateMode"), {OleVariant(static_cast<IDispatch*>(nullptr))});
    EXPECT_EQ(net().IterationCount, 0);
    EXPECT_EQ(net().NodeCount(), 1);
}

// --- The server ------------------------------------------------------------------

class PipeNetServerTest : public ::testing::Test
{
protected:
    // Starts from an empty in-memory registry and loads the server, which writes its registrations
    // there. The module's path is found from the address of one of its own functions. TearDown
    // frees the server, so the next test loads it anew.
    void SetUp() override
    {
        Registry::useMemoryStore();
        CreateTorrevaneComServer(modulePathOf(reinterpret_cast<const void*>(&CreateTorrevaneComServer)));
    }
    void TearDown() override { FreeTorrevaneComServer(); }
};

TEST_F(PipeNetServerTest, TheLoadRegistersTheLibraryAndTheNetworkClass)
{
    CLSID clsid;
    // The lookup is checked in both directions, from name to class and back, since each is a
    // registration of its own.
    ASSERT_EQ(CLSIDFromProgID(QStringLiteral("Torrevane.PipeNet"), &clsid), S_OK);
    EXPECT_EQ(clsid, CLSID_PipeNet());
    QString progId;
    EXPECT_EQ(ProgIDFromCLSID(CLSID_PipeNet(), &progId), S_OK);
    EXPECT_EQ(progId, QStringLiteral("Torrevane.PipeNet"));
    // The parts' classes are in the type library but must not be registered under a name, because
    // their objects come only from a network.
    for (const CLSID& internal : {CLSID_PipeNetNode(), CLSID_PipeNetRib(), CLSID_PipeNetPart(), CLSID_PipeNetPipe()}) {
        EXPECT_EQ(ProgIDFromCLSID(internal, &progId), REGDB_E_CLASSNOTREG) << guidToString(internal).toStdString();
    }
    ComPtr<ITypeLib> lib;
    ASSERT_EQ(LoadRegTypeLib(LIBID_Torrevane(), 1, 0, lib.put()), S_OK);
    EXPECT_EQ(lib->name(), QStringLiteral("Torrevane"));
    // Scripts find the members of what they create through the registered library.
    ComPtr<ITypeInfo> info;
    ASSERT_EQ(CreateOleObject(QStringLiteral("Torrevane.PipeNet"))->GetTypeInfo(0, info.put()), S_OK);
    // The object created by name describes itself with the network's interface. Script engines
    // take the members they may call from this description.
    EXPECT_EQ(info->guid(), IPipeNet::iid());
}

// Scripts could not give a pipe its size nor a node its consumption, so every
// solve they asked for divided by zero.
TEST_F(PipeNetServerTest, AScriptSolvesASinglePipe)
{
    QTemporaryDir folder;
    writePumpCatalogue(folder.path(), {});
    const TPumpTableSettings saved = PumpTableSettings();
    // Written before the script runs, because the network takes the catalogue's folder when it is
    // created. The table in it has no pumps, which keeps the solve independent of any catalogue on
    // the machine.
    Registry::instance().writeString(RegistryRoot::CurrentUser, QString::fromUtf16(PumpSettingsRegistryKey),
        QStringLiteral("DatabaseName"), folder.path());
    QStringList printed;
    {
        // The host lives in a block of its own, so the script's variables and the network they
        // hold are released before the results are examined.
        ScriptHost host([&](const QString& line) { printed.append(line); });
        host.evaluate(QStringLiteral("var net = createObject('Torrevane.PipeNet');\n"
                                     "var source = net.AddNode(), leaf = net.AddNode();\n"
                                     "var rib = net.AddRib(source, leaf, false);\n"
                                     "rib.D = 0.1; rib.Length = 100; rib.K = 0.0005;\n"
                                     "source.Pnom = 0.6; leaf.Q = 0.002;\n"
                                     "net.CalculateMode(source);\n"
                                     "print(leaf.P, rib.Q(0), rib.S);"));
    }
    PumpTableSettings() = saved;
    ASSERT_EQ(printed.size(), 1);
    // The script prints three values on one line with blanks between them: the leaf's pressure,
    // the rib's flow and its resistance.
    const QStringList values = printed.first().split(u' ');
    ASSERT_EQ(values.size(), 3);
    // S = Length * 4e6 / (1000 D)^5.6 * K * 86400^2, and the leaf loses S q^2.
    const double s = 100 * 4e6 / std::pow(100.0, 5.6) * 0.0005 * 7464960000.0;
    // The tolerance is relative because s is in the thousands, about 9420 here. The flow and the
    // pressure are below 1 and are compared with a fixed one.
    EXPECT_NEAR(values[2].toDouble(), s, s * 1e-12);
    EXPECT_NEAR(values[1].toDouble(), 0.002, 1e-12);
    EXPECT_NEAR(values[0].toDouble(), 0.6 - s * 0.002 * 0.002, 1e-12);
}

TEST_F(PipeNetServerTest, ClientsCreatePipeNetsOnly)
{
    ComPtr<IDispatch> network = CreateOleObject(QStringLiteral("Torrevane.PipeNet"));
    ASSERT_TRUE(network);
    EXPECT_EQ(oleGet(network.get(), QStringLiteral("IterationLimit")).toInt(), 1000);
    ComPtr<IDispatch> node = oleCall(network.get(), QStringLiteral("AddNode")).toDispatch();
    // The network is the only way to a node, and what it hands out answers the node's interface.
    EXPECT_TRUE(node.query<IPipeNetNode>());

    for (const QString& name : {QStringLiteral("Torrevane.PipeNetNode"), QStringLiteral("Torrevane.PipeNetRib"),
             QStringLiteral("Torrevane.PipeNetPart"), QStringLiteral("Torrevane.PipeNetPipe")}) {
        EXPECT_THROW(CreateOleObject(name), EOleSysError) << name.toStdString();
    }
    ComPtr<IUnknown> object;
    // Tries the class identifier itself, since a missing name alone would not stop a client that
    // knows the number.
    EXPECT_EQ(CoCreateInstance(CLSID_PipeNetNode(), nullptr, IUnknown::iid(), object.putVoid()), REGDB_E_CLASSNOTREG);
    // Not even the module itself makes a node without its network.
    try {
        // Goes past the registry to the module's own list of classes. The class is known there,
        // but making an object of it is refused with a message that names the right methods.
        ComClassManager::createObject(QStringLiteral("PipeNetNode"));
        ADD_FAILURE() << "a node was created";
    } catch (const Exception& e) {
        EXPECT_EQ(e.message(), QStringLiteral("Узлы и рёбра создаются только методами сети AddNode и AddRib"));
    }
}

} // namespace

namespace {

// The progress service's ticks on a clock that leaps so far between two
// looks that every report ticks, and a stop the user asks for at the first.
struct TOrderProgress
{
    // Static, because the hooks and the clock are set from lambdas without captures and have no
    // object to write to. The constructor sets the count back to zero for each case.
    static inline int ticks = 0;
    // Runs on from one case to the next. That does no harm, as only the step between two looks
    // matters.
    static inline std::int64_t now = 0;

    // Keeps the hooks that were installed and puts its own in their place. The clock advances by
    // 1000 each time it is read, so the ticks depend on how often the ordering reports and not on
    // the speed of the machine.
    TOrderProgress()
        : m_tickHook(ProgressTickHook)
        , m_abortHook(ProgressAbortHook)
    {
        ticks = 0;
        SetProgressClock([] { return now += 1000; });
        ProgressTickHook = [] { ++ticks; };
        ProgressAbortHook = [] { throw EProgressAbortCur(QStringLiteral("Операция прервана")); };
    }
    ~TOrderProgress()
    {
        // Gives the hooks and the clock back, or later tests would go on counting here and an
        // abort would throw this test's exception.
        ProgressTickHook = m_tickHook;
        ProgressAbortHook = m_abortHook;
        SetProgressClock(nullptr);
    }

private:
    TProgressTickHook m_tickHook;
    TProgressAbortHook m_abortHook;
};

struct OrderCase
{
    const char* name;
    // Whether a stop is asked for before the ordering starts. The order of the nodes must come out
    // the same in both cases.
    bool stopped;
};

class PipeNetOrderProgress : public testing::TestWithParam<OrderCase>
{
};

} // namespace

// Ordering a network of a hundred and forty thousand nodes (a tenth of a
// second at a million) tells the running progress as it goes, so that its
// clock moves; a stop asked for meanwhile comes out once the network is
// ordered, every node where the order puts it and every rib between its own
// nodes.
TEST_P(PipeNetOrderProgress, ALargeNetworkTellsTheProgressAsItIsOrdered)
{
    // Large enough for the ordering to report several times; a small network could be finished
    // without a single report.
    constexpr int Nodes = 140000;
    ComPtr<TPipeNet> net = makeChainNetwork(Nodes);
    std::vector<TPipeNetNode*> before;
    for (int i = 0; i < Nodes; ++i) {
        // Keeps the nodes in their first order, the only record of it once the ordering has moved
        // them.
        before.push_back(net->Node(i));
    }
    // Declared before the operation and therefore destroyed after it, so the operation starts and
    // ends under the test's clock and hooks.
    const TOrderProgress progress;
    const TProgressAbortScope abortable;
    const TProgressOperation operation(Nodes, QStringLiteral("Построение сети..."), 100);
    if (GetParam().stopped) {
        // Asked for before the ordering begins, which makes the first report the one that meets
        // it.
        RequestProgressAbort();
    }
    bool raised = false;
    try {
        net->OrderFromSource(before.back());
    } catch (const EProgressAbort&) {
        // Only noted here. The checks of order and ribs below run in this case too, because a stop
        // must not leave the network half ordered.
        raised = true;
    }
    EXPECT_EQ(raised, GetParam().stopped);
    if (GetParam().stopped) {
        // Asked at the first report, and nothing told after.
        EXPECT_EQ(TOrderProgress::ticks, 1);
    } else {
        // Twice in the walk from the source, then between the columns.
        EXPECT_GE(TOrderProgress::ticks, 3);
    }
    // From the last node back along the chain.
    for (int i = 0; i < Nodes; ++i) {
        // The source was the last node, so position 0 holds the node first numbered 139999, and
        // the last position holds the first node.
        ASSERT_EQ(net->Node(i), before[std::size_t(Nodes - 1 - i)]) << i;
    }
    for (int i = 1; i < Nodes; ++i) {
        // The nodes are reversed but the ribs are not turned: each still leads from the lower to
        // the higher of its two nodes in the first order. A link left at an old row would name
        // some other node.
        const TPipeNetRib* rib = net->FindRibBetween(before[std::size_t(i - 1)], before[std::size_t(i)]);
        ASSERT_TRUE(rib) << i;
        ASSERT_EQ(rib->NodeFrom(), before[std::size_t(i - 1)]) << i;
        ASSERT_EQ(rib->NodeTo(), before[std::size_t(i)]) << i;
    }
    // The first node now stands last and still has its name, so the texts moved along with the
    // nodes.
    EXPECT_EQ(before.front()->Name(), QStringLiteral("Котельная"));
}

INSTANTIATE_TEST_SUITE_P(PipeNets, PipeNetOrderProgress,
    testing::Values(OrderCase {"Ordered", false}, OrderCase {"StoppedMeanwhile", true}),
    [](const auto& row) { return std::string(row.param.name); });
