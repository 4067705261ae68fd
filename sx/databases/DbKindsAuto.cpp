/*
 * Exposes the database and dataset kinds to scripts as IDispatch twins. Each level function lists
 * the properties one model class adds, KindInfo strings these levels into a chain from the base to
 * the kind, and kindLevelsOf keeps the built chain for each twin class. TKindTwin reads that chain
 * twice: dispatchTable binds all its levels for calls, while Describe writes just the last one
 * into the type library, and both number the members with the same arithmetic. At run time
 * KindTwinOf takes the class name a model's kind stores, finds it in a table of makers and returns
 * the matching twin, or null so that the caller can use the base twin.
 */
#include "sx/databases/DbKindsAuto.h"

#include <cstring>

namespace {

// The variant types of the plain properties. The level functions name them in both the get and the
// put, so a property is read and written as one type.
const TypeDesc kdText(varOleStr);
const TypeDesc kdInteger(varInteger);
const TypeDesc kdBoolean(varBoolean);

// A variant built from a null dispatch pointer. It is the gone answer of the object-valued gets,
// and for AppServer the live answer too.
OleVariant kdNone()
{
    return OleVariant(ComPtr<IDispatch>());
}

// A get and a put of the model's value; the get answers Gone without a model.
template<class T, class Read, class Write>
void kindProp(
    TwinMembers<T>& members, const char16_t* name, const TypeDesc& type, Read read, Write write, OleVariant gone)
{
    using Model = typename T::ModelType;
    // The get is pushed before its put, and the position in the list matters: dispatch identifiers
    // are worked out from the level as a sequence, so moving or inserting a property can renumber
    // those after it and those of every level below.
    members.push_back(T::get(
        name, type, [read](Model& m, DispArgs&) { return OleVariant(read(m)); }, gone));
    // The put hands over the raw variant; converting it to text, number or flag is left to the
    // property's own write function. An assignment has no result, hence the empty variant.
    members.push_back(T::put(name, type, [write](Model& m, DispArgs& args) {
        write(m, args.putValue());
        return OleVariant();
    }));
}

// A text property of the model.
template<class T, class Read, class Write>
void kindText(TwinMembers<T>& members, const char16_t* name, Read read, Write write)
{
    kindProp(members, name, kdText, read, write, OleVariant(QString()));
}

// The gone answer is False unless the caller gives another, as ClientCursor does.
template<class T, class Read, class Write>
void kindFlag(TwinMembers<T>& members, const char16_t* name, Read read, Write write, bool gone = false)
{
    kindProp(members, name, kdBoolean, read, write, OleVariant(gone));
}

// The gone answer is 0 unless the caller gives another, as CacheSize does.
template<class T, class Read, class Write>
void kindNumber(TwinMembers<T>& members, const char16_t* name, Read read, Write write, std::int32_t gone = 0)
{
    kindProp(members, name, kdInteger, read, write, OleVariant(gone));
}

// The parameter list's twin as a get.
template<class T, class Of> void kindParamsGet(TwinMembers<T>& members, Of of)
{
    using Model = typename T::ModelType;
    // There is a get but no put: a script cannot replace the list, only change the values inside
    // it through the list's own twin. The call picks the GetAutomationObject overload for
    // TLinkedParams.
    members.push_back(T::get(
        u"Params", TwinInterfaceType("ILinkedParams"),
        [of](Model& m, DispArgs&) { return OleVariant(GetAutomationObject(of(m))); }, kdNone()));
}

// ---------------------------------------------------------------------------
// The levels: each kind's own members, over any twin class of the kind or
// of a kind below it.

template<class T> TwinMembers<T> bdeDatabaseLevel()
{
    using M = TLinkedBDEDatabase;
    // M is the class that owns the members, while T may be the twin of a class further down. The
    // wrappers pass T's model, which converts to M by the ordinary upcast, so one level function
    // serves every twin below it.
    TwinMembers<T> m;
    kindText(
        m, u"DriverName", [](M& d) { return d.DriverName(); },
        [](M& d, const OleVariant& v) { d.SetDriverName(v.toString()); });
    kindText(
        m, u"Directory", [](M& d) { return d.Directory(); },
        [](M& d, const OleVariant& v) { d.SetDirectory(v.toString()); });
    // Here Params is one text holding the connection's parameters, unlike the Params of queries
    // and stored procedures, which is an object with indexed values.
    kindText(
        m, u"Params", [](M& d) { return d.ParamsText(); },
        [](M& d, const OleVariant& v) { d.SetParamsText(v.toString()); });
    kindText(
        m, u"AliasName", [](M& d) { return d.AliasName(); },
        [](M& d, const OleVariant& v) { d.SetAliasName(v.toString()); });
    return m;
}

template<class T> TwinMembers<T> adoDatabaseLevel()
{
    using M = TLinkedADODatabase;
    TwinMembers<T> m;
    kindText(
        m, u"ConnectionString", [](M& d) { return d.ConnectionString(); },
        [](M& d, const OleVariant& v) { d.SetConnectionString(v.toString()); });
    return m;
}

template<class T> TwinMembers<T> rdsDatabaseLevel()
{
    using M = TLinkedRDSDatabase;
    TwinMembers<T> m;
    kindText(
        m, u"ComputerName", [](M& d) { return d.ComputerName(); },
        [](M& d, const OleVariant& v) { d.SetComputerName(v.toString()); });
    kindText(
        m, u"ServerName", [](M& d) { return d.ServerName(); },
        [](M& d, const OleVariant& v) { d.SetServerName(v.toString()); });
    // The number is passed to the setter as converted, with no limit applied at this point.
    kindNumber(
        m, u"InternetTimeout", [](M& d) { return d.InternetTimeout(); },
        [](M& d, const OleVariant& v) { d.SetInternetTimeout(v.toInt()); });
    return m;
}

// A level of one get and no put. Although the answer is the same with or without a model, the
// member must keep its place: the dispatch level and the kinds after it number on from here, and
// dropping it would shift their identifiers.
template<class T> TwinMembers<T> remoteDatabaseLevel()
{
    // No application server exists on this platform: always no object.
    return {T::get(
        u"AppServer", TwinInterfaceType("IDispatch"), [](TLinkedRemoteDatabase&, DispArgs&) { return kdNone(); },
        kdNone())};
}

template<class T> TwinMembers<T> dispatchDatabaseLevel()
{
    using M = TLinkedDispatchDatabase;
    // Shared by the DCOM, OLEnterprise, socket and web twins, each of which puts its own level
    // after this one. A member added here therefore moves the identifiers of all four.
    TwinMembers<T> m;
    kindText(
        m, u"ServerGuid", [](M& d) { return d.ServerGuid(); },
        [](M& d, const OleVariant& v) { d.SetServerGuid(v.toString()); });
    kindText(
        m, u"ServerName", [](M& d) { return d.ServerName(); },
        [](M& d, const OleVariant& v) { d.SetServerName(v.toString()); });
    return m;
}

template<class T> TwinMembers<T> dcomDatabaseLevel()
{
    using M = TLinkedDCOMDatabase;
    // ComputerName is declared here and again for OLEnterprise instead of on the shared dispatch
    // level, since the socket and web twins do not offer it.
    TwinMembers<T> m;
    kindText(
        m, u"ComputerName", [](M& d) { return d.ComputerName(); },
        [](M& d, const OleVariant& v) { d.SetComputerName(v.toString()); });
    return m;
}

template<class T> TwinMembers<T> olEnterpriseDatabaseLevel()
{
    using M = TLinkedOLEnterpriseDatabase;
    TwinMembers<T> m;
    kindText(
        m, u"BrokerName", [](M& d) { return d.BrokerName(); },
        [](M& d, const OleVariant& v) { d.SetBrokerName(v.toString()); });
    kindText(
        m, u"ComputerName", [](M& d) { return d.ComputerName(); },
        [](M& d, const OleVariant& v) { d.SetComputerName(v.toString()); });
    return m;
}

template<class T> TwinMembers<T> socketDatabaseLevel()
{
    using M = TLinkedSocketDatabase;
    // These members come after the remote and dispatch levels, so a script sees Address, Host and
    // Port beside the inherited ServerGuid and ServerName.
    TwinMembers<T> m;
    kindText(
        m, u"Address", [](M& d) { return d.Address(); }, [](M& d, const OleVariant& v) { d.SetAddress(v.toString()); });
    kindText(
        m, u"Host", [](M& d) { return d.Host(); }, [](M& d, const OleVariant& v) { d.SetHost(v.toString()); });
    kindText(
        m, u"InterceptGuid", [](M& d) { return d.InterceptGuid(); },
        [](M& d, const OleVariant& v) { d.SetInterceptGuid(v.toString()); });
    kindNumber(
        m, u"Port", [](M& d) { return d.Port(); }, [](M& d, const OleVariant& v) { d.SetPort(v.toInt()); });
    return m;
}

template<class T> TwinMembers<T> webDatabaseLevel()
{
    using M = TLinkedWebDatabase;
    TwinMembers<T> m;
    kindText(
        m, u"Password", [](M& d) { return d.Password(); },
        [](M& d, const OleVariant& v) { d.SetPassword(v.toString()); });
    kindText(
        m, u"Proxy", [](M& d) { return d.Proxy(); }, [](M& d, const OleVariant& v) { d.SetProxy(v.toString()); });
    kindText(
        m, u"ProxyByPass", [](M& d) { return d.ProxyByPass(); },
        [](M& d, const OleVariant& v) { d.SetProxyByPass(v.toString()); });
    kindText(
        m, u"URL", [](M& d) { return d.URL(); }, [](M& d, const OleVariant& v) { d.SetURL(v.toString()); });
    kindText(
        m, u"UserName", [](M& d) { return d.UserName(); },
        [](M& d, const OleVariant& v) { d.SetUserName(v.toString()); });
    kindText(
        m, u"Agent", [](M& d) { return d.Agent(); }, [](M& d, const OleVariant& v) { d.SetAgent(v.toString()); });
    return m;
}

template<class T> TwinMembers<T> bdeDatasetLevel()
{
    using M = TLinkedBDEDataset;
    // These are plain fields of the model, so a put assigns them directly and no setter runs. The
    // database levels above go through setters instead.
    TwinMembers<T> m;
    kindFlag(
        m, u"AutoRefresh", [](M& d) { return d.AutoRefresh; },
        [](M& d, const OleVariant& v) { d.AutoRefresh = v.toBool(); });
    kindFlag(
        m, u"CachedUpdates", [](M& d) { return d.CachedUpdates; },
        [](M& d, const OleVariant& v) { d.CachedUpdates = v.toBool(); });
    return m;
}

template<class T> TwinMembers<T> bdeTableLevel()
{
    using M = TLinkedBDETable;
    TwinMembers<T> m;
    kindText(
        m, u"TableName", [](M& d) { return d.TableName; },
        [](M& d, const OleVariant& v) { d.TableName = v.toString(); });
    kindFlag(
        m, u"Exclusive", [](M& d) { return d.Exclusive; }, [](M& d, const OleVariant& v) { d.Exclusive = v.toBool(); });
    kindFlag(
        m, u"ReadOnly", [](M& d) { return d.ReadOnly; }, [](M& d, const OleVariant& v) { d.ReadOnly = v.toBool(); });
    return m;
}

template<class T> TwinMembers<T> bdeQueryLevel()
{
    using M = TLinkedBDEQuery;
    TwinMembers<T> m;
    kindFlag(
        m, u"RequestLive", [](M& d) { return d.RequestLive; },
        [](M& d, const OleVariant& v) { d.RequestLive = v.toBool(); });
    // The return type has to be spelled out. A lambda with a deduced type would drop the reference
    // and return a copy, which cannot bind to the TLinkedParams& that GetAutomationObject takes.
    kindParamsGet(m, [](M& d) -> TLinkedParams& { return d.Params(); });
    return m;
}

template<class T> TwinMembers<T> bdeStoredProcLevel()
{
    using M = TLinkedBDEStoredProc;
    TwinMembers<T> m;
    // Unlike the table's TableName, which is a field, the procedure name is written through a
    // setter; keep that call so that whatever the model does on a change still happens.
    kindText(
        m, u"ProcedureName", [](M& d) { return d.ProcedureName(); },
        [](M& d, const OleVariant& v) { d.SetProcedureName(v.toString()); });
    kindParamsGet(m, [](M& d) -> TLinkedParams& { return d.Params(); });
    return m;
}

template<class T> TwinMembers<T> adoCustomDatasetLevel()
{
    using M = TLinkedADOCustomDataset;
    TwinMembers<T> m;
    // The last argument is the answer without a model: 1, which is also ADO's own default cache
    // size.
    kindNumber(
        m, u"CacheSize", [](M& d) { return d.CacheSize(); },
        [](M& d, const OleVariant& v) { d.SetCacheSize(v.toInt()); }, 1);
    kindFlag(
        m, u"ClientCursor", [](M& d) { return d.ClientCursor; },
        [](M& d, const OleVariant& v) { d.ClientCursor = v.toBool(); }, true);
    // The model keeps the lock type in a byte. The get widens it so that the variant carries a
    // 32-bit integer, as the declared type says; the put narrows it back and keeps the low eight
    // bits.
    kindNumber(
        m, u"LockType", [](M& d) { return std::int32_t(d.LockType); },
        [](M& d, const OleVariant& v) { d.LockType = std::uint8_t(v.toInt()); });
    kindNumber(
        m, u"MaxRecords", [](M& d) { return d.MaxRecords; },
        [](M& d, const OleVariant& v) { d.MaxRecords = v.toInt(); });
    return m;
}

template<class T> TwinMembers<T> adoDatasetLevel()
{
    using M = TLinkedADODataset;
    TwinMembers<T> m;
    kindText(
        m, u"CommandText", [](M& d) { return d.CommandText; },
        [](M& d, const OleVariant& v) { d.CommandText = v.toString(); });
    kindNumber(
        m, u"CommandTimeout", [](M& d) { return d.CommandTimeout; },
        [](M& d, const OleVariant& v) { d.CommandTimeout = v.toInt(); });
    // Stored in a byte like LockType, and widened and narrowed in the same way.
    kindNumber(
        m, u"CommandType", [](M& d) { return std::int32_t(d.CommandType); },
        [](M& d, const OleVariant& v) { d.CommandType = std::uint8_t(v.toInt()); });
    return m;
}

template<class T> TwinMembers<T> adoTableLevel()
{
    using M = TLinkedADOTable;
    TwinMembers<T> m;
    kindFlag(
        m, u"ReadOnly", [](M& d) { return d.ReadOnly; }, [](M& d, const OleVariant& v) { d.ReadOnly = v.toBool(); });
    kindFlag(
        m, u"TableDirect", [](M& d) { return d.TableDirect; },
        [](M& d, const OleVariant& v) { d.TableDirect = v.toBool(); });
    kindText(
        m, u"TableName", [](M& d) { return d.TableName; },
        [](M& d, const OleVariant& v) { d.TableName = v.toString(); });
    return m;
}

template<class T> TwinMembers<T> adoQueryLevel()
{
    // Params is the only member a query adds to the common ADO dataset members; the parameter
    // values are changed through the list's twin.
    TwinMembers<T> m;
    kindParamsGet(m, [](TLinkedADOQuery& d) -> TLinkedParams& { return d.Params(); });
    return m;
}

template<class T> TwinMembers<T> adoStoredProcLevel()
{
    using M = TLinkedADOStoredProc;
    TwinMembers<T> m;
    kindText(
        m, u"ProcedureName", [](M& d) { return d.ProcedureName(); },
        [](M& d, const OleVariant& v) { d.SetProcedureName(v.toString()); });
    return m;
}

template<class T> TwinMembers<T> clientDatasetLevel()
{
    using M = TLinkedClientDataset;
    // One level serves the client dataset of every remote kind, so nothing here depends on which
    // connection the dataset uses.
    TwinMembers<T> m;
    kindText(
        m, u"ProviderName", [](M& d) { return d.ProviderName; },
        [](M& d, const OleVariant& v) { d.ProviderName = v.toString(); });
    kindText(
        m, u"CommandText", [](M& d) { return d.CommandText; },
        [](M& d, const OleVariant& v) { d.CommandText = v.toString(); });
    return m;
}

// The parameter list's members: a count, and the value of a parameter reached either by index or
// by name. Both ways convert with ToOleVariant on reading and FromOleVariant on writing, so a
// value reads back the same whichever way it is addressed.
template<class T> TwinMembers<T> paramsLevel()
{
    using M = TLinkedParams;
    // The index is checked against the current count before Items is called, and is passed on
    // without a shift, so scripts count in the same base as the list. The result must be a
    // reference: the put assigns through it, and a copy would leave the list unchanged.
    auto at = [](M& list, const OleVariant& index) -> TParam& {
        CheckTwinIndex(index.toInt(), list.Count());
        return list.Params().Items(index.toInt());
    };
    // The collection's own lookup: a name the list lacks raises to the caller.
    auto named = [](M& list, const OleVariant& name) -> TParam& { return list.Params().ParamByName(name.toString()); };
    // Declared as a variant because parameters in one list may hold values of different types.
    const TypeDesc variant(varVariant);
    return {
        T::get(
            u"Count", kdInteger, [](M& list, DispArgs&) { return OleVariant(std::int32_t(list.Count())); },
            OleVariant(std::int32_t(0))),
        T::get(u"Value", variant, [at](M& list, DispArgs& args) { return ToOleVariant(at(list, args[0]).Value); },
            OleVariant::null(), {TwinParam(u"Index", kdInteger)}),
        T::put(u"Value", variant,
            [at](M& list, DispArgs& args) {
                // args[0] is the index the script gave in brackets; the assigned value is not
                // among the positional arguments and comes from putValue.
                at(list, args[0]).Value = FromOleVariant(args.putValue());
                return OleVariant();
            },
            {TwinParam(u"Index", kdInteger)}),
        T::get(u"ValueByName", variant,
            [named](M& list, DispArgs& args) { return ToOleVariant(named(list, args[0]).Value); }, OleVariant::null(),
            {TwinParam(u"Name", kdText)}),
        T::put(u"ValueByName", variant,
            [named](M& list, DispArgs& args) {
                // ParamByName finds the parameter inside the list, so the assignment changes the
                // list itself.
                named(list, args[0]).Value = FromOleVariant(args.putValue());
                return OleVariant();
            },
            {TwinParam(u"Name", kdText)}),
    };
}

// ---------------------------------------------------------------------------
// Each twin: its interface's name, caption and parent, and its levels from
// the base on.

template<class T> using KindLevels = std::vector<TwinMembers<T>>;

// Puts the members common to all databases first and then calls the given level functions in the
// order listed. That list must run from the kind nearest the base down to the kind itself, because
// the last entry is taken to be the kind's own level.
template<class T> KindLevels<T> databaseLevels(std::initializer_list<TwinMembers<T> (*)()> own)
{
    KindLevels<T> levels {LinkedDatabaseMembers<T>()};
    for (auto level : own) {
        levels.push_back(level());
    }
    return levels;
}

// As databaseLevels, but with two base levels, the item's and then the dataset's. An ADO table
// thus has four: item, dataset, common ADO dataset, table.
template<class T> KindLevels<T> datasetLevels(std::initializer_list<TwinMembers<T> (*)()> own)
{
    KindLevels<T> levels {LinkedItemMembers<T>(), LinkedDatasetMembers<T>()};
    for (auto level : own) {
        levels.push_back(level());
    }
    return levels;
}

// Declared without a body, so a twin class that has no TV_KIND_INFO entry fails to compile rather
// than getting an empty description.
template<class T> struct KindInfo;

// LevelsExpr is written in terms of T, which the alias inside levels() makes the twin class. It
// must reach the macro as one argument: commas between level functions are fine only because they
// stand inside the parentheses of databaseLevels or datasetLevels.
#define TV_KIND_INFO(Twin, Name, Caption, Parent, LevelsExpr)                                                          \
    template<> struct KindInfo<Twin>                                                                                   \
    {                                                                                                                  \
        static constexpr const char16_t* name = Name;                                                                  \
        static constexpr const char16_t* caption = Caption;                                                            \
        static constexpr const char16_t* parent = Parent;                                                              \
        static KindLevels<Twin> levels()                                                                               \
        {                                                                                                              \
            using T = Twin;                                                                                            \
            return LevelsExpr;                                                                                         \
        }                                                                                                              \
    }

// The one entry with no parent and no base levels: its interface stands on its own and its
// identifiers start at 1.
TV_KIND_INFO(TCLinkedParams, u"ILinkedParams", u"Параметры набора данных", nullptr, KindLevels<T> {paramsLevel<T>()});
// In each entry the parent's name and the levels must agree: the levels without the last have to
// be exactly the parent's levels. Otherwise the identifiers bound for calls would differ from
// those a script inherits through the type library.
TV_KIND_INFO(TCLinkedBDEDatabase, u"ILinkedBDEDatabase", u"BDE-соединение", u"ILinkedDatabase",
    databaseLevels<T>({bdeDatabaseLevel<T>}));
TV_KIND_INFO(TCLinkedADODatabase, u"ILinkedADODatabase", u"ADO-соединение", u"ILinkedDatabase",
    databaseLevels<T>({adoDatabaseLevel<T>}));
TV_KIND_INFO(TCLinkedRDSDatabase, u"ILinkedRDSDatabase", u"RDS-соединение", u"ILinkedDatabase",
    databaseLevels<T>({rdsDatabaseLevel<T>}));
TV_KIND_INFO(TCLinkedRemoteDatabase, u"ILinkedRemoteDatabase", u"Удалённая база данных", u"ILinkedDatabase",
    databaseLevels<T>({remoteDatabaseLevel<T>}));
TV_KIND_INFO(TCLinkedDispatchDatabase, u"ILinkedDispatchDatabase", u"Сервер приложений", u"ILinkedRemoteDatabase",
    databaseLevels<T>({remoteDatabaseLevel<T>, dispatchDatabaseLevel<T>}));
// An example of the rule: the parent, ILinkedDispatchDatabase, has the levels database, remote and
// dispatch; this kind repeats these three and adds its own as the fourth.
TV_KIND_INFO(TCLinkedDCOMDatabase, u"ILinkedDCOMDatabase", u"DCOM-соединение", u"ILinkedDispatchDatabase",
    databaseLevels<T>({remoteDatabaseLevel<T>, dispatchDatabaseLevel<T>, dcomDatabaseLevel<T>}));
TV_KIND_INFO(TCLinkedOLEnterpriseDatabase, u"ILinkedOLEnterpriseDatabase", u"OLEnterprise-соединение",
    u"ILinkedDispatchDatabase",
    databaseLevels<T>({remoteDatabaseLevel<T>, dispatchDatabaseLevel<T>, olEnterpriseDatabaseLevel<T>}));
TV_KIND_INFO(TCLinkedSocketDatabase, u"ILinkedSocketDatabase", u"Socket-соединение", u"ILinkedDispatchDatabase",
    databaseLevels<T>({remoteDatabaseLevel<T>, dispatchDatabaseLevel<T>, socketDatabaseLevel<T>}));
TV_KIND_INFO(TCLinkedWebDatabase, u"ILinkedWebDatabase", u"Web-соединение", u"ILinkedDispatchDatabase",
    databaseLevels<T>({remoteDatabaseLevel<T>, dispatchDatabaseLevel<T>, webDatabaseLevel<T>}));
TV_KIND_INFO(TCLinkedBDEDataset, u"ILinkedBDEDataset", u"Набор данных BDE", u"ILinkedDataset",
    datasetLevels<T>({bdeDatasetLevel<T>}));
TV_KIND_INFO(TCLinkedBDETable, u"ILinkedBDETable", u"Таблица BDE", u"ILinkedBDEDataset",
    datasetLevels<T>({bdeDatasetLevel<T>, bdeTableLevel<T>}));
TV_KIND_INFO(TCLinkedBDEQuery, u"ILinkedBDEQuery", u"Запрос BDE", u"ILinkedBDEDataset",
    datasetLevels<T>({bdeDatasetLevel<T>, bdeQueryLevel<T>}));
TV_KIND_INFO(TCLinkedBDEStoredProc, u"ILinkedBDEStoredProc", u"Хранимая процедура BDE", u"ILinkedBDEDataset",
    datasetLevels<T>({bdeDatasetLevel<T>, bdeStoredProcLevel<T>}));
TV_KIND_INFO(TCLinkedADOCustomDataset, u"ILinkedADOCustomDataset", u"Набор данных ADO", u"ILinkedDataset",
    datasetLevels<T>({adoCustomDatasetLevel<T>}));
TV_KIND_INFO(TCLinkedADODataset, u"ILinkedADODataset", u"Набор данных ADO с командой", u"ILinkedADOCustomDataset",
    datasetLevels<T>({adoCustomDatasetLevel<T>, adoDatasetLevel<T>}));
TV_KIND_INFO(TCLinkedADOTable, u"ILinkedADOTable", u"Таблица ADO", u"ILinkedADOCustomDataset",
    datasetLevels<T>({adoCustomDatasetLevel<T>, adoTableLevel<T>}));
TV_KIND_INFO(TCLinkedADOQuery, u"ILinkedADOQuery", u"Запрос ADO", u"ILinkedADOCustomDataset",
    datasetLevels<T>({adoCustomDatasetLevel<T>, adoQueryLevel<T>}));
TV_KIND_INFO(TCLinkedADOStoredProc, u"ILinkedADOStoredProc", u"Хранимая процедура ADO", u"ILinkedADOCustomDataset",
    datasetLevels<T>({adoCustomDatasetLevel<T>, adoStoredProcLevel<T>}));
// Extends ILinkedDataset directly, with no common remote dataset between them, so its own members
// follow straight after the dataset's.
TV_KIND_INFO(TCLinkedClientDataset, u"ILinkedClientDataset", u"Клиентский набор данных", u"ILinkedDataset",
    datasetLevels<T>({clientDatasetLevel<T>}));

#undef TV_KIND_INFO

// Builds the chain on the first call and keeps it for the life of the program. C++ guarantees that
// the local static is initialised once even when threads race, and callers may hold the reference.
template<class T> const KindLevels<T>& kindLevelsOf()
{
    static const KindLevels<T> levels = KindInfo<T>::levels();
    return levels;
}

// The identifier after a level's last, where the next level begins.
template<class T> std::int32_t kindNextDispId(const TwinMembers<T>& level, std::int32_t first)
{
    // Takes the last identifier as the highest. A level starting at 13 whose last identifier is 16
    // gives 17; an empty level gives 13 back, so it leaves no gap.
    const std::vector<std::int32_t> ids = TwinDetail::dispIds(level, first);
    return ids.empty() ? first : ids.back() + 1;
}

// The twin of the model behind Object as Twin, when the model is of Twin's kind.
template<class Twin, class Base> ComPtr<IDispatch> makeKindTwin(Base& object)
{
    // The name in the kind's record does not prove the object's type, so the cast is checked. A
    // model of another class yields null, as if no twin were listed, while a descendant of the
    // model class is accepted.
    auto* model = dynamic_cast<typename Twin::ModelType*>(&object);
    return model ? Twin::Of(*model) : ComPtr<IDispatch>();
}

// Pairs a twin class name with the function that makes that twin. Base is the type the caller
// holds, either a database or an item, and the function does the downcast itself.
template<class Base> struct KindTwinMaker
{
    const char* automationClass;
    ComPtr<IDispatch> (*make)(Base& object);
};

// Searches one table by exact, case-sensitive name. The array's length is deduced, so a new row
// needs no count changed.
template<class Base, std::size_t N>
ComPtr<IDispatch> findKindTwin(const KindTwinMaker<Base> (&makers)[N], const char* automationClass, Base& object)
{
    // A kind may store no class name, and strcmp must not be given a null pointer.
    if (!automationClass) {
        return {};
    }
    for (const KindTwinMaker<Base>& maker : makers) {
        if (std::strcmp(maker.automationClass, automationClass) == 0) {
            // The first matching name ends the search, even when the maker returns null because
            // the model is of another class.
            return maker.make(object);
        }
    }
    return {};
}

// The twin classes the kinds name (their AutomationClass), by name.
const KindTwinMaker<TLinkedDatabase> databaseTwins[] = {
    {"TCLinkedBDEDatabase", makeKindTwin<TCLinkedBDEDatabase>},
    {"TCLinkedADODatabase", makeKindTwin<TCLinkedADODatabase>},
    {"TCLinkedRDSDatabase", makeKindTwin<TCLinkedRDSDatabase>},
    {"TCLinkedRemoteDatabase", makeKindTwin<TCLinkedRemoteDatabase>},
    {"TCLinkedDispatchDatabase", makeKindTwin<TCLinkedDispatchDatabase>},
    {"TCLinkedDCOMDatabase", makeKindTwin<TCLinkedDCOMDatabase>},
    {"TCLinkedOLEnterpriseDatabase", makeKindTwin<TCLinkedOLEnterpriseDatabase>},
    {"TCLinkedSocketDatabase", makeKindTwin<TCLinkedSocketDatabase>},
    {"TCLinkedWebDatabase", makeKindTwin<TCLinkedWebDatabase>},
};
// Separate from the database table because these makers take a TLinkedDatabaseItem. A name
// misspelled here still compiles; the lookup then just misses and the base twin is used.
const KindTwinMaker<TLinkedDatabaseItem> itemTwins[] = {
    {"TCLinkedBDEDataset", makeKindTwin<TCLinkedBDEDataset>},
    {"TCLinkedBDETable", makeKindTwin<TCLinkedBDETable>},
    {"TCLinkedBDEQuery", makeKindTwin<TCLinkedBDEQuery>},
    {"TCLinkedBDEStoredProc", makeKindTwin<TCLinkedBDEStoredProc>},
    {"TCLinkedADOCustomDataset", makeKindTwin<TCLinkedADOCustomDataset>},
    {"TCLinkedADODataset", makeKindTwin<TCLinkedADODataset>},
    {"TCLinkedADOTable", makeKindTwin<TCLinkedADOTable>},
    {"TCLinkedADOQuery", makeKindTwin<TCLinkedADOQuery>},
    {"TCLinkedADOStoredProc", makeKindTwin<TCLinkedADOStoredProc>},
    {"TCLinkedClientDataset", makeKindTwin<TCLinkedClientDataset>},
};

} // namespace

// Flattens the whole chain into one table per twin class, so a call on an inherited member is
// answered directly and not passed on to a parent twin.
template<class Derived, class Interface, class Model>
const DispatchTable<Derived>& TKindTwin<Derived, Interface, Model>::dispatchTable()
{
    // The lambda runs once, on the first request for this class's table; later calls return the
    // same object.
    static const DispatchTable<Derived> table = [] {
        std::vector<DispatchBinding<Derived>> bindings;
        std::int32_t first = 1;
        for (const TwinMembers<Derived>& level : kindLevelsOf<Derived>()) {
            // Each level is bound from the current number, which then moves past it. If the
            // database members end at 12, the next level starts at 13.
            BindTwin(bindings, level, first);
            first = kindNextDispId(level, first);
        }
        return DispatchTable<Derived>(databasesTypeLib(), Interface::iid(), bindings);
    }();
    return table;
}

// Adds only the last level's members, as the earlier ones belong to the parent interface. The
// number still has to be carried over those levels first, so that the described identifiers match
// the ones dispatchTable binds.
template<class Derived, class Interface, class Model>
void TKindTwin<Derived, Interface, Model>::Describe(TypeLibBuilder& lib)
{
    using Info = KindInfo<Derived>;
    const KindLevels<Derived>& levels = kindLevelsOf<Derived>();
    std::int32_t first = 1;
    // Stops before the last level. For the parameter list, with its single level, the loop does
    // not run and the numbering begins at 1.
    for (std::size_t i = 0; i + 1 < levels.size(); ++i) {
        first = kindNextDispId(levels[i], first);
    }
    // The overload without a parent is used when the entry names none, so a null name is not
    // turned into a string and looked up.
    InterfaceBuilder builder = Info::parent
        ? lib.addInterface(QString::fromUtf16(Info::name), Interface::iid(), QString::fromUtf16(Info::caption),
            QString::fromUtf16(Info::parent))
        : lib.addInterface(QString::fromUtf16(Info::name), Interface::iid(), QString::fromUtf16(Info::caption));
    // back() needs at least one level; each chain has one, since the base members or the parameter
    // list's own level are always put in.
    DescribeTwin(builder, levels.back(), first);
}

// The member bodies are in this source file, so each twin class must be instantiated here for
// other sources to link. These lines must also stay after the KindInfo entries. A new kind needs
// its entry, a line here, a row in the matching twin table and a call in DescribeKindTwins.
template class TKindTwin<TCLinkedParams, ILinkedParams, TLinkedParams>;
template class TKindTwin<TCLinkedBDEDatabase, ILinkedBDEDatabase, TLinkedBDEDatabase>;
template class TKindTwin<TCLinkedADODatabase, ILinkedADODatabase, TLinkedADODatabase>;
template class TKindTwin<TCLinkedRDSDatabase, ILinkedRDSDatabase, TLinkedRDSDatabase>;
template class TKindTwin<TCLinkedRemoteDatabase, ILinkedRemoteDatabase, TLinkedRemoteDatabase>;
template class TKindTwin<TCLinkedDispatchDatabase, ILinkedDispatchDatabase, TLinkedDispatchDatabase>;
template class TKindTwin<TCLinkedDCOMDatabase, ILinkedDCOMDatabase, TLinkedDCOMDatabase>;
template class TKindTwin<TCLinkedOLEnterpriseDatabase, ILinkedOLEnterpriseDatabase, TLinkedOLEnterpriseDatabase>;
template class TKindTwin<TCLinkedSocketDatabase, ILinkedSocketDatabase, TLinkedSocketDatabase>;
template class TKindTwin<TCLinkedWebDatabase, ILinkedWebDatabase, TLinkedWebDatabase>;
template class TKindTwin<TCLinkedBDEDataset, ILinkedBDEDataset, TLinkedBDEDataset>;
template class TKindTwin<TCLinkedBDETable, ILinkedBDETable, TLinkedBDETable>;
template class TKindTwin<TCLinkedBDEQuery, ILinkedBDEQuery, TLinkedBDEQuery>;
template class TKindTwin<TCLinkedBDEStoredProc, ILinkedBDEStoredProc, TLinkedBDEStoredProc>;
template class TKindTwin<TCLinkedADOCustomDataset, ILinkedADOCustomDataset, TLinkedADOCustomDataset>;
template class TKindTwin<TCLinkedADODataset, ILinkedADODataset, TLinkedADODataset>;
template class TKindTwin<TCLinkedADOTable, ILinkedADOTable, TLinkedADOTable>;
template class TKindTwin<TCLinkedADOQuery, ILinkedADOQuery, TLinkedADOQuery>;
template class TKindTwin<TCLinkedADOStoredProc, ILinkedADOStoredProc, TLinkedADOStoredProc>;
template class TKindTwin<TCLinkedClientDataset, ILinkedClientDataset, TLinkedClientDataset>;

// A null result is an ordinary outcome: no name, an unlisted name or a model of another class all
// lead to it.
ComPtr<IDispatch> KindTwinOf(TLinkedDatabase& database)
{
    return findKindTwin(databaseTwins, database.AutomationClass(), database);
}

// Items give their class name through the record returned by ClassType, whereas a database answers
// AutomationClass itself; the search after that is the same.
ComPtr<IDispatch> KindTwinOf(TLinkedDatabaseItem& item)
{
    return findKindTwin(itemTwins, item.ClassType().automationClass, item);
}

// Parameter lists have a single twin class, so no name is looked up. This is the overload the
// Params gets of queries and stored procedures use.
ComPtr<IDispatch> GetAutomationObject(TLinkedParams& params)
{
    return TCLinkedParams::Of(params);
}

// The parameter list goes first, having no parent, and so is present before the query and
// procedure interfaces whose Params property names its type.
void DescribeKindTwins(TypeLibBuilder& lib)
{
    // Parents before the interfaces that extend them.
    TCLinkedParams::Describe(lib);
    // ILinkedDatabase, the parent named for this kind and the next three, is not added in this
    // function, so it has to be in the library before the call.
    TCLinkedBDEDatabase::Describe(lib);
    TCLinkedADODatabase::Describe(lib);
    TCLinkedRDSDatabase::Describe(lib);
    TCLinkedRemoteDatabase::Describe(lib);
    // Must follow the remote interface it extends and precede the DCOM, OLEnterprise, socket and
    // web ones, which extend it.
    TCLinkedDispatchDatabase::Describe(lib);
    TCLinkedDCOMDatabase::Describe(lib);
    TCLinkedOLEnterpriseDatabase::Describe(lib);
    TCLinkedSocketDatabase::Describe(lib);
    TCLinkedWebDatabase::Describe(lib);
    // The dataset interfaces build on ILinkedDataset, which likewise has to be in the library
    // already.
    TCLinkedBDEDataset::Describe(lib);
    TCLinkedBDETable::Describe(lib);
    TCLinkedBDEQuery::Describe(lib);
    TCLinkedBDEStoredProc::Describe(lib);
    // The common ADO interface comes before the four ADO kinds that name it as their parent; the
    // order among those four is free.
    TCLinkedADOCustomDataset::Describe(lib);
    TCLinkedADODataset::Describe(lib);
    TCLinkedADOTable::Describe(lib);
    TCLinkedADOQuery::Describe(lib);
    TCLinkedADOStoredProc::Describe(lib);
    TCLinkedClientDataset::Describe(lib);
}
