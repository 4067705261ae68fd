// The twins of the database and dataset kinds and of parameter lists, driven
// through IDispatch: each kind's object gets its own twin, which answers its
// parents' interfaces and members and reaches the kind's settings.

#include "sx/databases/DbKindsAuto.h"

#include "DbFixture.h"

#include <gtest/gtest.h>

#include <functional>

using namespace dbtest;

namespace {

// Runs the call and turns an Exception it throws into its message, so a test can compare the
// failure text in one expression. A call that throws nothing gives a null QString, which never
// equals one of the expected texts. Other exception types are not caught here and go on to the
// test framework.
QString kindTwinFailure(const std::function<void()>& call)
{
    try {
        call();
    } catch (const Exception& e) {
        return e.message();
    }
    return QString();
}

// Takes the name from the twin's type information at index 0. The status check is not fatal, so
// the null test on info is what keeps a failed GetTypeInfo from being dereferenced; the empty name
// then fails the caller's comparison as well.
QString kindInterfaceName(IDispatch* twin)
{
    ComPtr<ITypeInfo> info;
    EXPECT_EQ(twin->GetTypeInfo(0, info.put()), S_OK);
    return info ? info->name() : QString();
}

// Answers whether QueryInterface gives S_OK for the interface. By the COM rules a successful query
// adds a reference for the caller, so it is released at once; keeping it would hold the twin alive
// past the test.
bool kindAnswers(IDispatch* twin, const IID& iid)
{
    void* object = nullptr;
    if (twin->QueryInterface(iid, &object) != S_OK) {
        return false;
    }
    // The pointer arrives as void*, and every COM interface starts with the IUnknown methods, so
    // this cast is enough to release whichever interface was asked for.
    static_cast<IUnknown*>(object)->Release();
    return true;
}

// A document holding one database of a kind and, for a dataset kind, one
// dataset of that kind in its root folder.
struct KindModel
{
    // With no item class the model stops at the database, Item stays null and twin() answers for
    // the database. With one, the dataset goes straight into the root folder and twin() answers
    // for it instead.
    explicit KindModel(const TLinkedDatabaseClass& database, const TLinkedItemClass* item = nullptr)
    {
        // Runs before the first database is added. Every model calls it again, so it has to bear
        // repeated calls within one test program.
        InitializeDbDefs();
        Database = Document.AddDatabase(database);
        if (item) {
            Item = Database->RootFolder()->AddItem(*item);
        }
    }
    // Asks for the automation object on each call and stores nothing here, so two calls giving the
    // same pointer show that the model side keeps the twin.
    ComPtr<IDispatch> twin() { return Item ? GetAutomationObject(*Item) : GetAutomationObject(*Database); }

    // Database and Item are plain pointers got through this document and never deleted here, so
    // they may be used only while the KindModel lives. The tests of gone models end the document
    // by letting the whole struct go out of scope.
    TDatabaseInterface Document;
    TLinkedDatabase* Database = nullptr;
    TLinkedDatabaseItem* Item = nullptr;
};

// One row for one kind. The database class is needed in dataset rows too, since a dataset can only
// be made inside a database.
struct TwinCase
{
    const char* name;
    const TLinkedDatabaseClass* database;
    // Null in the database rows, which makes the database's own twin the one under test.
    const TLinkedItemClass* item;
    const char16_t* interfaceName;
    std::vector<IID> interfaces; // its own first, then every parent's
};

class KindTwins : public testing::TestWithParam<TwinCase>
{
};

// Checks one kind's twin for its type name, the interfaces it answers, its identity over two
// requests and one inherited member. The twin is asserted first because the later steps call
// through it.
TEST_P(KindTwins, AreTheKindsOwnAndAnswerTheirParentsInterfaces)
{
    KindModel model(*GetParam().database, GetParam().item);
    const ComPtr<IDispatch> twin = model.twin();
    ASSERT_TRUE(twin);
    EXPECT_EQ(kindInterfaceName(twin.get()), QString::fromUtf16(GetParam().interfaceName));
    for (const IID& iid : GetParam().interfaces) {
        EXPECT_TRUE(kindAnswers(twin.get(), iid)) << iid.toString().toStdString();
    }
    // The counter-check to the loop above: a twin that said yes to any identifier would pass the
    // loop but fail here.
    EXPECT_FALSE(kindAnswers(twin.get(), ILinkedDatabaseFolder::iid()));
    // The first twin is still held by the local pointer, so a second object could not take over
    // its address and equal pointers really mean one object.
    EXPECT_EQ(model.twin().get(), twin.get()) << "made once, then kept";
    // The base's members are there, under the base's identifiers.
    EXPECT_EQ(oleGet(twin.get(), QStringLiteral("ImageIndex")).toInt(),
        GetParam().item ? GetParam().item->GetImageIndex() : GetParam().database->GetImageIndex());
}

// Each list follows one kind up to its base. A DCOM database goes through the dispatch and remote
// interfaces to ILinkedDatabase, while a BDE database goes there directly. The test walks the
// whole list but does not check its order, so a new parent interface is covered only once it is
// added to the rows.
const TwinCase twinCases[] = {
    {"BDEDatabase", &TLinkedBDEDatabase::Class, nullptr, u"ILinkedBDEDatabase",
        {ILinkedBDEDatabase::iid(), ILinkedDatabase::iid()}},
    {"ADODatabase", &TLinkedADODatabase::Class, nullptr, u"ILinkedADODatabase",
        {ILinkedADODatabase::iid(), ILinkedDatabase::iid()}},
    {"RDSDatabase", &TLinkedRDSDatabase::Class, nullptr, u"ILinkedRDSDatabase",
        {ILinkedRDSDatabase::iid(), ILinkedDatabase::iid()}},
    {"DCOMDatabase", &TLinkedDCOMDatabase::Class, nullptr, u"ILinkedDCOMDatabase",
        {ILinkedDCOMDatabase::iid(), ILinkedDispatchDatabase::iid(), ILinkedRemoteDatabase::iid(),
            ILinkedDatabase::iid()}},
    {"OLEnterpriseDatabase", &TLinkedOLEnterpriseDatabase::Class, nullptr, u"ILinkedOLEnterpriseDatabase",
        {ILinkedOLEnterpriseDatabase::iid(), ILinkedDispatchDatabase::iid(), ILinkedRemoteDatabase::iid(),
            ILinkedDatabase::iid()}},
    {"SocketDatabase", &TLinkedSocketDatabase::Class, nullptr, u"ILinkedSocketDatabase",
        {ILinkedSocketDatabase::iid(), ILinkedDispatchDatabase::iid(), ILinkedRemoteDatabase::iid(),
            ILinkedDatabase::iid()}},
    {"WebDatabase", &TLinkedWebDatabase::Class, nullptr, u"ILinkedWebDatabase",
        {ILinkedWebDatabase::iid(), ILinkedDispatchDatabase::iid(), ILinkedRemoteDatabase::iid(),
            ILinkedDatabase::iid()}},
    {"BDETable", &TLinkedBDEDatabase::Class, &TLinkedBDETable::Class, u"ILinkedBDETable",
        {ILinkedBDETable::iid(), ILinkedBDEDataset::iid(), ILinkedDataset::iid(), ILinkedDatabaseItem::iid()}},
    {"BDEQuery", &TLinkedBDEDatabase::Class, &TLinkedBDEQuery::Class, u"ILinkedBDEQuery",
        {ILinkedBDEQuery::iid(), ILinkedBDEDataset::iid(), ILinkedDataset::iid(), ILinkedDatabaseItem::iid()}},
    {"BDEStoredProc", &TLinkedBDEDatabase::Class, &TLinkedBDEStoredProc::Class, u"ILinkedBDEStoredProc",
        {ILinkedBDEStoredProc::iid(), ILinkedBDEDataset::iid(), ILinkedDataset::iid(), ILinkedDatabaseItem::iid()}},
    {"ADODataset", &TLinkedADODatabase::Class, &TLinkedADODataset::Class, u"ILinkedADODataset",
        {ILinkedADODataset::iid(), ILinkedADOCustomDataset::iid(), ILinkedDataset::iid(), ILinkedDatabaseItem::iid()}},
    {"ADOTable", &TLinkedADODatabase::Class, &TLinkedADOTable::Class, u"ILinkedADOTable",
        {ILinkedADOTable::iid(), ILinkedADOCustomDataset::iid(), ILinkedDataset::iid(), ILinkedDatabaseItem::iid()}},
    {"ADOQuery", &TLinkedADODatabase::Class, &TLinkedADOQuery::Class, u"ILinkedADOQuery",
        {ILinkedADOQuery::iid(), ILinkedADOCustomDataset::iid(), ILinkedDataset::iid(), ILinkedDatabaseItem::iid()}},
    {"ADOStoredProc", &TLinkedADODatabase::Class, &TLinkedADOStoredProc::Class, u"ILinkedADOStoredProc",
        {ILinkedADOStoredProc::iid(), ILinkedADOCustomDataset::iid(), ILinkedDataset::iid(),
            ILinkedDatabaseItem::iid()}},
    {"ClientDataset", &TLinkedDCOMDatabase::Class, &TLinkedClientDataset::Class, u"ILinkedClientDataset",
        {ILinkedClientDataset::iid(), ILinkedDataset::iid(), ILinkedDatabaseItem::iid()}},
};

// The row's name becomes part of the test's name. GoogleTest wants such names to be unique within
// the suite and free of spaces and punctuation, so a new row needs a plain, unused word.
INSTANTIATE_TEST_SUITE_P(
    Kinds, KindTwins, testing::ValuesIn(twinCases), [](const auto& row) { return std::string(row.param.name); });

// A folder is made without any class argument, so the BDE database around it must not change which
// interface its twin reports.
TEST(KindTwinsBase, AFolderKeepsTheFolderTwin)
{
    KindModel model(TLinkedBDEDatabase::Class);
    const ComPtr<IDispatch> folder = GetAutomationObject(*model.Database->RootFolder()->AddFolder());
    EXPECT_EQ(kindInterfaceName(folder.get()), QStringLiteral("ILinkedDatabaseFolder"));
}

// A put through the twin reaches the model's setting, and the get reads it back.
struct MemberCase
{
    const char* name;
    const TLinkedDatabaseClass* database;
    const TLinkedItemClass* item;
    const char16_t* member;
    // Kept apart from the expected get because a setter may adjust the value: the CacheSize row
    // puts 0 and reads back 1.
    OleVariant put;
    OleVariant get; // what the get answers after the put
    // Reads the setting from the C++ object without going through the twin. A put and a get that
    // were wrong in the same way would agree with each other, but not with this.
    std::function<QVariant(KindModel&)> model;
    QVariant expected; // the model's setting after the put
};

class KindTwinMembers : public testing::TestWithParam<MemberCase>
{
};

// Puts through the twin, looks at the model, then gets through the twin. The model is read between
// the two, so a failure shows which direction went wrong.
TEST_P(KindTwinMembers, ReachTheKindsSettings)
{
    const MemberCase& c = GetParam();
    KindModel model(*c.database, c.item);
    const ComPtr<IDispatch> twin = model.twin();
    olePut(twin.get(), QString::fromUtf16(c.member), c.put);
    EXPECT_EQ(c.model(model), c.expected);
    const OleVariant got = oleGet(twin.get(), QString::fromUtf16(c.member));
    // The type is compared apart from the text, since a number and a string spelling that number
    // could look alike once both are turned into text.
    EXPECT_EQ(got.vt(), c.get.vt());
    EXPECT_EQ(got.toString(), c.get.toString());
}

// The cast is unchecked, so Kind must be the class named in the row's database column or one of
// its bases; any other type is undefined behaviour, not a failed test.
template<class Kind> Kind& kindDatabaseOf(KindModel& model)
{
    return static_cast<Kind&>(*model.Database);
}
// Unchecked like the database cast, and it also dereferences Item, so it may be used only in rows
// that name an item class.
template<class Kind> Kind& kindItemOf(KindModel& model)
{
    return static_cast<Kind&>(*model.Item);
}

// Most rows put a value and expect the same one back. Two show a conversion: Params takes the
// single string "A=1;B=2" while the model holds the list "A=1", "B=2", and the get joins it again;
// CacheSize turns 0 into 1 in both the model and the get. CommandType is cast to int in its reader
// so that it can be compared with QVariant(2).
const MemberCase memberCases[] = {
    {"BDEDirectory", &TLinkedBDEDatabase::Class, nullptr, u"Directory", OleVariant(QStringLiteral("/data/pumps.db")),
        OleVariant(QStringLiteral("/data/pumps.db")),
        [](KindModel& m) { return QVariant(kindDatabaseOf<TLinkedBDEDatabase>(m).Directory()); },
        QVariant(QStringLiteral("/data/pumps.db"))},
    {"BDEParamsJoined", &TLinkedBDEDatabase::Class, nullptr, u"Params", OleVariant(QStringLiteral("A=1;B=2")),
        OleVariant(QStringLiteral("A=1;B=2")),
        [](KindModel& m) { return QVariant(kindDatabaseOf<TLinkedBDEDatabase>(m).Params()); },
        QVariant(QStringList {QStringLiteral("A=1"), QStringLiteral("B=2")})},
    {"ADOConnectionString", &TLinkedADODatabase::Class, nullptr, u"ConnectionString",
        OleVariant(QStringLiteral("Data Source=/tmp/a.db")), OleVariant(QStringLiteral("Data Source=/tmp/a.db")),
        [](KindModel& m) { return QVariant(kindDatabaseOf<TLinkedADODatabase>(m).ConnectionString()); },
        QVariant(QStringLiteral("Data Source=/tmp/a.db"))},
    {"RDSInternetTimeout", &TLinkedRDSDatabase::Class, nullptr, u"InternetTimeout", OleVariant(std::int32_t(3000)),
        OleVariant(std::int32_t(3000)),
        [](KindModel& m) { return QVariant(kindDatabaseOf<TLinkedRDSDatabase>(m).InternetTimeout()); }, QVariant(3000)},
    {"DispatchServerGuid", &TLinkedDCOMDatabase::Class, nullptr, u"ServerGuid", OleVariant(QStringLiteral("{1}")),
        OleVariant(QStringLiteral("{1}")),
        [](KindModel& m) { return QVariant(kindDatabaseOf<TLinkedDCOMDatabase>(m).ServerGuid()); },
        QVariant(QStringLiteral("{1}"))},
    {"OLEnterpriseBroker", &TLinkedOLEnterpriseDatabase::Class, nullptr, u"BrokerName",
        OleVariant(QStringLiteral("broker")), OleVariant(QStringLiteral("broker")),
        [](KindModel& m) { return QVariant(kindDatabaseOf<TLinkedOLEnterpriseDatabase>(m).BrokerName()); },
        QVariant(QStringLiteral("broker"))},
    {"SocketPort", &TLinkedSocketDatabase::Class, nullptr, u"Port", OleVariant(std::int32_t(211)),
        OleVariant(std::int32_t(211)),
        [](KindModel& m) { return QVariant(kindDatabaseOf<TLinkedSocketDatabase>(m).Port()); }, QVariant(211)},
    {"WebURL", &TLinkedWebDatabase::Class, nullptr, u"URL", OleVariant(QStringLiteral("http://srv/app")),
        OleVariant(QStringLiteral("http://srv/app")),
        [](KindModel& m) { return QVariant(kindDatabaseOf<TLinkedWebDatabase>(m).URL()); },
        QVariant(QStringLiteral("http://srv/app"))},
    {"BDETableName", &TLinkedBDEDatabase::Class, &TLinkedBDETable::Class, u"TableName",
        OleVariant(QStringLiteral("pumps")), OleVariant(QStringLiteral("pumps")),
        [](KindModel& m) { return QVariant(kindItemOf<TLinkedBDETable>(m).TableName); },
        QVariant(QStringLiteral("pumps"))},
    {"BDEDatasetCachedUpdates", &TLinkedBDEDatabase::Class, &TLinkedBDETable::Class, u"CachedUpdates", OleVariant(true),
        OleVariant(true), [](KindModel& m) { return QVariant(kindItemOf<TLinkedBDETable>(m).CachedUpdates); },
        QVariant(true)},
    {"BDEQueryRequestLive", &TLinkedBDEDatabase::Class, &TLinkedBDEQuery::Class, u"RequestLive", OleVariant(true),
        OleVariant(true), [](KindModel& m) { return QVariant(kindItemOf<TLinkedBDEQuery>(m).RequestLive); },
        QVariant(true)},
    {"ADOCacheSizeIsClamped", &TLinkedADODatabase::Class, &TLinkedADOTable::Class, u"CacheSize",
        OleVariant(std::int32_t(0)), OleVariant(std::int32_t(1)),
        [](KindModel& m) { return QVariant(kindItemOf<TLinkedADOTable>(m).CacheSize()); }, QVariant(1)},
    {"ADOMaxRecords", &TLinkedADODatabase::Class, &TLinkedADOQuery::Class, u"MaxRecords", OleVariant(std::int32_t(50)),
        OleVariant(std::int32_t(50)), [](KindModel& m) { return QVariant(kindItemOf<TLinkedADOQuery>(m).MaxRecords); },
        QVariant(50)},
    {"ADOCommandType", &TLinkedADODatabase::Class, &TLinkedADODataset::Class, u"CommandType",
        OleVariant(std::int32_t(2)), OleVariant(std::int32_t(2)),
        [](KindModel& m) { return QVariant(int(kindItemOf<TLinkedADODataset>(m).CommandType)); }, QVariant(2)},
    {"ADOTableDirect", &TLinkedADODatabase::Class, &TLinkedADOTable::Class, u"TableDirect", OleVariant(true),
        OleVariant(true), [](KindModel& m) { return QVariant(kindItemOf<TLinkedADOTable>(m).TableDirect); },
        QVariant(true)},
    {"ClientProviderName", &TLinkedDCOMDatabase::Class, &TLinkedClientDataset::Class, u"ProviderName",
        OleVariant(QStringLiteral("Pumps")), OleVariant(QStringLiteral("Pumps")),
        [](KindModel& m) { return QVariant(kindItemOf<TLinkedClientDataset>(m).ProviderName); },
        QVariant(QStringLiteral("Pumps"))},
    // A base member through a kind's twin.
    {"BaseFilterOnAnADOTable", &TLinkedADODatabase::Class, &TLinkedADOTable::Class, u"Filter",
        OleVariant(QStringLiteral("qty > 2")), OleVariant(QStringLiteral("qty > 2")),
        [](KindModel& m) { return QVariant(kindItemOf<TLinkedADOTable>(m).Filter); },
        QVariant(QStringLiteral("qty > 2"))},
};

INSTANTIATE_TEST_SUITE_P(Kinds, KindTwinMembers, testing::ValuesIn(memberCases),
    [](const auto& row) { return std::string(row.param.name); });

// Once the model is gone, gets answer the values each kind names and puts do nothing.
struct GoneCase
{
    const char* name;
    const TLinkedDatabaseClass* database;
    const TLinkedItemClass* item;
    const char16_t* member;
    // Serves twice: as the value and type the get must answer, and as the value put afterwards, so
    // that the put has the type the member works with.
    OleVariant gone;
};

class GoneKindTwins : public testing::TestWithParam<GoneCase>
{
};

// The twin holds its own reference and outlives the model it stood for. A script may keep such an
// object just as long, so its members have to answer without reaching into the destroyed document.
TEST_P(GoneKindTwins, AnswerTheirGoneValues)
{
    const GoneCase& c = GetParam();
    // Declared outside the block on purpose: the model dies at the closing brace while this
    // reference keeps the twin alive for the checks below.
    ComPtr<IDispatch> twin;
    {
        KindModel model(*c.database, c.item);
        twin = model.twin();
    }
    const OleVariant got = oleGet(twin.get(), QString::fromUtf16(c.member));
    EXPECT_EQ(got.vt(), c.gone.vt());
    EXPECT_EQ(got.toString(), c.gone.toString());
    // There is no model left to inspect, so all that can be checked of the put is that it raises
    // nothing.
    EXPECT_NO_THROW(olePut(twin.get(), QString::fromUtf16(c.member), c.gone));
}

// The answers are not simply zero for every member: CacheSize answers 1, the same lower limit its
// setter keeps, and ClientCursor answers true, while the other rows expect 0, false or an empty
// string.
const GoneCase goneCases[] = {
    {"BDEDirectory", &TLinkedBDEDatabase::Class, nullptr, u"Directory", OleVariant(QString())},
    {"RDSInternetTimeout", &TLinkedRDSDatabase::Class, nullptr, u"InternetTimeout", OleVariant(std::int32_t(0))},
    {"SocketPort", &TLinkedSocketDatabase::Class, nullptr, u"Port", OleVariant(std::int32_t(0))},
    {"WebAgent", &TLinkedWebDatabase::Class, nullptr, u"Agent", OleVariant(QString())},
    {"BDETableExclusive", &TLinkedBDEDatabase::Class, &TLinkedBDETable::Class, u"Exclusive", OleVariant(false)},
    {"ADOCacheSize", &TLinkedADODatabase::Class, &TLinkedADOTable::Class, u"CacheSize", OleVariant(std::int32_t(1))},
    {"ADOClientCursor", &TLinkedADODatabase::Class, &TLinkedADOTable::Class, u"ClientCursor", OleVariant(true)},
    {"ADOLockType", &TLinkedADODatabase::Class, &TLinkedADODataset::Class, u"LockType", OleVariant(std::int32_t(0))},
    {"ClientCommandText", &TLinkedWebDatabase::Class, &TLinkedClientDataset::Class, u"CommandText",
        OleVariant(QString())},
};

INSTANTIATE_TEST_SUITE_P(
    Kinds, GoneKindTwins, testing::ValuesIn(goneCases), [](const auto& row) { return std::string(row.param.name); });

// The get itself has to succeed; it is the answer that holds no dispatch pointer. A script can
// thus read the member and find nothing there, without an error being raised.
TEST(KindTwinsRemote, TheApplicationServerIsNoObject)
{
    KindModel model(TLinkedSocketDatabase::Class);
    EXPECT_FALSE(oleGet(model.twin().get(), QStringLiteral("AppServer")).toDispatch());
}

// The parameter list of a query, through the query's twin.
class ParamsTwin : public testing::Test
{
protected:
    // Builds the list from SQL text with the two markers :id and :name, which become positions 0
    // and 1. A fatal assertion here keeps the test body from running, so the tests may use
    // m_params without checking it again.
    void SetUp() override
    {
        query().SetSQL(QStringLiteral("SELECT * FROM pumps WHERE id = :id AND name = :name"));
        // Asserted before position 0 is touched, since the next line relies on that parameter
        // being there.
        ASSERT_EQ(query().Params().Count(), 2);
        query().Params().SetParamType(0, 3);
        // The list's twin is taken only after the text is set, because setting a new text leaves
        // an earlier list's twin without its list.
        m_params = oleGet(m_model.twin().get(), QStringLiteral("Params")).toDispatch();
        ASSERT_TRUE(m_params);
    }
    // The cast holds because m_model is always built with the BDE query class as its item.
    TLinkedBDEQuery& query() { return static_cast<TLinkedBDEQuery&>(*m_model.Item); }

    // Declared before m_params, so it is destroyed after it: the fixture lets go of the list's
    // twin while the model still exists.
    KindModel m_model {TLinkedBDEDatabase::Class, &TLinkedBDEQuery::Class};
    ComPtr<IDispatch> m_params;
};

// Writes 7 by position 0 and a Cyrillic text by the name "NAME", then reads each back by the other
// route: "id" gives 7 and position 1 gives the text. Crossing the routes shows that positions and
// names lead to the same parameters, and "NAME" finding :name shows that case does not matter.
TEST_F(ParamsTwin, ValuesGoByPositionAndByName)
{
    EXPECT_EQ(oleGet(m_params.get(), QStringLiteral("Count")).toInt(), 2);
    olePut(m_params.get(), QStringLiteral("Value"), OleVariant(std::int32_t(7)), {OleVariant(std::int32_t(0))});
    olePut(m_params.get(), QStringLiteral("ValueByName"), OleVariant(QStringLiteral("Насос")),
        {OleVariant(QStringLiteral("NAME"))});
    EXPECT_EQ(query().Params().Params().Items(0).Value, QVariant(7));
    EXPECT_EQ(query().Params().Params().Items(1).Value, QVariant(QStringLiteral("Насос")));
    EXPECT_EQ(oleGet(m_params.get(), QStringLiteral("ValueByName"), {OleVariant(QStringLiteral("id"))}).toInt(), 7);
    EXPECT_EQ(oleGet(m_params.get(), QStringLiteral("Value"), {OleVariant(std::int32_t(1))}).toString(),
        QStringLiteral("Насос"));
    EXPECT_EQ(oleGet(m_model.twin().get(), QStringLiteral("Params")).toDispatch().get(), m_params.get())
        << "the list keeps its twin";
}

// With two parameters the valid positions are 0 and 1, so 2 is the first one past the end, and the
// message quotes it. An unknown name fails a put as well and is not added as a new parameter.
TEST_F(ParamsTwin, AWrongPositionOrNameFailsTheCall)
{
    EXPECT_EQ(kindTwinFailure([&] { oleGet(m_params.get(), QStringLiteral("Value"), {OleVariant(std::int32_t(2))}); }),
        QStringLiteral("Индекс списка слишком велик (2)"));
    EXPECT_EQ(kindTwinFailure([&] {
        olePut(m_params.get(), QStringLiteral("ValueByName"), OleVariant(std::int32_t(1)),
            {OleVariant(QStringLiteral("qty"))});
    }),
        QStringLiteral("Параметр 'qty' не найден"));
    // The failed put must not have landed on the first parameter, whose value is still unset.
    EXPECT_EQ(query().Params().Params().Items(0).Value, QVariant());
}

// Setting a text without markers replaces the list, though the query itself lives on. The twin
// held from before then behaves like the twin of a gone model: zero count, null values and puts
// that do nothing.
TEST_F(ParamsTwin, ANewTextLeavesTheOldListsTwinGone)
{
    query().SetSQL(QStringLiteral("SELECT * FROM pumps"));
    const OleVariant count = oleGet(m_params.get(), QStringLiteral("Count"));
    EXPECT_EQ(count.vt(), varInteger);
    EXPECT_EQ(count.toInt(), 0);
    // On a live list a wrong position or name fails the call with a message; once the list is gone
    // the answer is Null instead.
    EXPECT_TRUE(oleGet(m_params.get(), QStringLiteral("Value"), {OleVariant(std::int32_t(0))}).isNull());
    EXPECT_TRUE(oleGet(m_params.get(), QStringLiteral("ValueByName"), {OleVariant(QStringLiteral("id"))}).isNull());
    EXPECT_NO_THROW(
        olePut(m_params.get(), QStringLiteral("Value"), OleVariant(std::int32_t(1)), {OleVariant(std::int32_t(0))}));
    const ComPtr<IDispatch> fresh = oleGet(m_model.twin().get(), QStringLiteral("Params")).toDispatch();
    // Both twins would answer a count of 0, so only the pointers tell them apart. The old one is
    // still held, so the new one cannot have been given the same address.
    EXPECT_NE(fresh.get(), m_params.get());
    EXPECT_EQ(oleGet(fresh.get(), QStringLiteral("Count")).toInt(), 0);
}

} // namespace
