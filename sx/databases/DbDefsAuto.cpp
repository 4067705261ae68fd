/*
 * Builds the automation members of the database list, its documents, databases, items, folders and
 * datasets, and finds or makes the COM twin of each of these models. A member table pairs names
 * and parameter types with lambdas that run on the model behind the twin. It is built once, in a
 * function-local static, and used twice: dispatchTable() binds it for calls and Describe() writes
 * it into the type library, so the two stay in step. Lambdas that return a model pass it through
 * GetAutomationObject, so a script goes from list to document to database to item by twins.
 */
#include "sx/databases/DbDefsAuto.h"

#include "sx/databases/AutoComp.h"
#include "sx/databases/BrowserAuto.h"
#include "sx/databases/BrowserItems.h"
#include "sx/databases/DbKindsAuto.h"

namespace {

// fromUtf16 gets no length here, so it reads up to the terminating zero; the text must be a
// zero-terminated literal.
QString ddName(const char16_t* text)
{
    return QString::fromUtf16(text);
}

// The scalar types shared by the tables below. varInteger is a 32-bit integer, which is why
// counts, ids and states are cast to std::int32_t before they go into a variant.
const TypeDesc ddText(varOleStr);
const TypeDesc ddInteger(varInteger);
const TypeDesc ddBoolean(varBoolean);

// The result for "no object": a variant made from a null interface pointer, not an empty one as in
// ddOk, so members that return objects still answer with an object type.
OleVariant ddNone()
{
    return OleVariant(ComPtr<IDispatch>());
}

// The result of members that return nothing: an empty variant. The lambdas must return an
// OleVariant even when the model call yields no value.
OleVariant ddOk()
{
    return OleVariant();
}

// The twin as interface I, or no object for none; the cast error for a twin of another kind.
template<class I> OleVariant castTwin(const ComPtr<IDispatch>& twin)
{
    // A missing twin is a valid answer, so it is let through before the query; otherwise it would
    // end in the cast error.
    if (!twin) {
        return ddNone();
    }
    // The query serves as a test alone. The result is still the IDispatch pointer that came in,
    // and the queried reference is dropped when the function ends.
    ComPtr<I> cast = twin.template query<I>();
    if (!cast) {
        // OleCheck raises for a failing HRESULT, so the return below is reached only by a twin
        // that supports I.
        OleCheck(E_NOINTERFACE);
    }
    return OleVariant(twin);
}

// Turns a lookup result into a script value: null becomes ddNone, and any other pointer goes to
// the GetAutomationObject overload for its static type. A lookup that finds nothing is thus no
// error for the script.
template<class Model> OleVariant twinOrNone(Model* model)
{
    return model ? OleVariant(GetAutomationObject(*model)) : ddNone();
}

// For members that promise a certain interface while the model call may return a more general
// item. Null gives none, but an item of the wrong kind raises, so the script can tell "not found"
// from "found something else".
template<class I, class Model> OleVariant castTwinOrNone(Model* model)
{
    return model ? castTwin<I>(GetAutomationObject(*model)) : ddNone();
}

// The folder behind a folder twin handed in; the database's root folder for
// none (or a twin that lost its folder).
TLinkedDatabaseFolder* folderOrRoot(TLinkedDatabase& database, const DispArgs& args)
{
    // The folder parameter is optional, so has(0) must be asked before args[0] is read.
    TCLinkedDatabaseFolder* twin = args.has(0) ? TwinOfInterface<TCLinkedDatabaseFolder>(args[0]) : nullptr;
    if (twin && twin->folder()) {
        return twin->folder();
    }
    // The error is kept for a real object that is not a folder twin, such as a dataset twin. An
    // omitted argument, an empty or null variant and a null object pointer all fall through to the
    // root folder, and so does a folder twin whose folder() is null, because twin itself is set
    // then.
    if (args.has(0) && !twin && !args[0].isEmpty() && !args[0].isNull() && args[0].toUnknown()) {
        OleCheck(E_NOINTERFACE);
    }
    return database.RootFolder();
}

} // namespace

// ---------------------------------------------------------------------------
// Twins of the models

ComPtr<IDispatch> GetAutomationObject(TDatabaseInterfaces& list)
{
    return TCDatabaseInterfaces::Of(list);
}

// Documents have one twin class and no kinds, so this goes straight to Of, unlike the overloads
// for databases and items.
ComPtr<IDispatch> GetAutomationObject(TDatabaseInterface& document)
{
    return TCDatabaseInterface::Of(document);
}

ComPtr<IDispatch> GetAutomationObject(TLinkedDatabase& database)
{
    // The kind's own twin is asked for first. TCLinkedDatabase::Of would accept any database, so
    // with the order reversed a script would always get the general twin without the members of
    // the kind.
    if (ComPtr<IDispatch> own = KindTwinOf(database)) {
        return own;
    }
    return TCLinkedDatabase::Of(database);
}

ComPtr<IDispatch> GetAutomationObject(TLinkedDatabaseItem& item)
{
    // The tests run from the most special to the most general: the twin of a kind, then folder,
    // then dataset, then the plain item. The last step takes any item, so it has to stay last.
    if (ComPtr<IDispatch> own = KindTwinOf(item)) {
        return own;
    }
    if (auto* folder = dynamic_cast<TLinkedDatabaseFolder*>(&item)) {
        // An item that already has a linked twin gets that one back; a new twin is made only when
        // item.Twin holds no link. Repeated calls for a linked folder thus give the script the
        // same object.
        if (TDbTwinLink* twin = TDbTwinLink::Of(item.Twin)) {
            return ComPtr<IDispatch>(twin->TwinDispatch());
        }
        ComPtr<TCLinkedDatabaseFolder> made = makeComObject<TCLinkedDatabaseFolder>(folder);
        // The static_cast chooses the interface through which the twin is handed out as IDispatch.
        return ComPtr<IDispatch>(static_cast<ILinkedDatabaseFolder*>(made.get()));
    }
    // Same scheme as for folders: reuse the linked twin, otherwise make one for this dataset.
    if (auto* dataset = dynamic_cast<TLinkedDataset*>(&item)) {
        if (TDbTwinLink* twin = TDbTwinLink::Of(item.Twin)) {
            return ComPtr<IDispatch>(twin->TwinDispatch());
        }
        ComPtr<TCLinkedDataset> made = makeComObject<TCLinkedDataset>(dataset);
        return ComPtr<IDispatch>(static_cast<ILinkedDataset*>(made.get()));
    }
    return TCLinkedDatabaseItem::Of(item);
}

// ---------------------------------------------------------------------------
// TCDatabaseInterfaces

namespace {

using TL = TCDatabaseInterfaces;

// The entries keep their order, since ids are worked out from the table. Lookups by id or name go
// through twinOrNone or castTwinOrNone and answer none when nothing matches, while the members
// that take an Index check it against Count first.
TwinMembers<TL> listMembers()
{
    using M = TDatabaseInterfaces;
    // Interface types are referred to by name, so these strings must equal the names that the
    // Describe methods pass to addInterface.
    const TypeDesc document = TwinInterfaceType("IDatabaseInterface");
    const TypeDesc database = TwinInterfaceType("ILinkedDatabase");
    const TypeDesc dataset = TwinInterfaceType("ILinkedDataset");
    return {
        TL::method(
            u"NewInterface", {}, document,
            [](M& list, DispArgs&) { return OleVariant(GetAutomationObject(*list.NewInterface())); }, ddNone()),
        TL::method(
            u"OpenInterface", {TwinParam(u"FileName", ddText)}, document,
            [](M& list, DispArgs& args) {
                return OleVariant(GetAutomationObject(*list.OpenInterface(args[0].toString())));
            },
            ddNone()),
        TL::method(u"CloseInterface", {TwinParam(u"Index", ddInteger)}, {},
            [](M& list, DispArgs& args) {
                // The check stands before the call so that an index out of range ends the call
                // with the list unchanged. The count is read at call time because earlier closes
                // and detaches can have changed it.
                CheckTwinIndex(args[0].toInt(), list.Count());
                list.CloseInterface(args[0].toInt());
                return ddOk();
            }),
        TL::method(u"DetachInterface", {TwinParam(u"Index", ddInteger)}, {},
            [](M& list, DispArgs& args) {
                // Checked for the same reason as in CloseInterface: the list should not see an
                // index that it does not hold.
                CheckTwinIndex(args[0].toInt(), list.Count());
                list.DetachInterface(args[0].toInt());
                return ddOk();
            }),
        TL::method(u"CloseAll", {}, {},
            [](M& list, DispArgs&) {
                list.CloseAll();
                return ddOk();
            }),
        TL::method(
            u"InterfaceById", {TwinParam(u"Id", ddText)}, document,
            [](M& list, DispArgs& args) { return twinOrNone(list.FindInterfaceById(GuidOfText(args[0].toString()))); },
            ddNone()),
        TL::method(
            u"InterfaceByName", {TwinParam(u"Name", ddText)}, document,
            [](M& list, DispArgs& args) { return twinOrNone(list.FindInterfaceByName(args[0].toString())); }, ddNone()),
        TL::method(
            u"DatabaseById", {TwinParam(u"InterfaceId", ddText), TwinParam(u"DatabaseId", ddInteger)}, database,
            [](M& list, DispArgs& args) {
                // The document is named by its GUID in text form, the database by a plain number;
                // GuidOfText converts the first before the search.
                return twinOrNone(list.FindDatabase(GuidOfText(args[0].toString()), args[1].toInt()));
            },
            ddNone()),
        TL::method(
            u"DatabaseByName", {TwinParam(u"InterfaceName", ddText), TwinParam(u"DatabaseName", ddText)}, database,
            [](M& list, DispArgs& args) {
                return twinOrNone(list.FindDatabaseByNames(args[0].toString(), args[1].toString()));
            },
            ddNone()),
        TL::method(
            u"DatasetById",
            {TwinParam(u"InterfaceId", ddText), TwinParam(u"DatabaseId", ddInteger), TwinParam(u"ItemId", ddInteger)},
            dataset,
            [](M& list, DispArgs& args) {
                // Ids narrow the search in three steps: document, database, item. The twin of
                // whatever is found must support ILinkedDataset, or castTwin raises.
                return castTwinOrNone<ILinkedDataset>(
                    list.FindDataset(GuidOfText(args[0].toString()), args[1].toInt(), args[2].toInt()));
            },
            ddNone()),
        TL::method(
            u"DatasetByName",
            {TwinParam(u"InterfaceName", ddText), TwinParam(u"DatabaseName", ddText), TwinParam(u"ItemName", ddText)},
            dataset,
            [](M& list, DispArgs& args) {
                // FindItemByNames searches items in general, so the name may belong to a folder.
                // That raises E_NOINTERFACE, while an unknown name gives none.
                return castTwinOrNone<ILinkedDataset>(
                    list.FindItemByNames(args[0].toString(), args[1].toString(), args[2].toString()));
            },
            ddNone()),
        TL::method(
            u"PasteInterface", {}, document,
            [](M& list, DispArgs&) { return OleVariant(GetAutomationObject(*list.PasteInterface())); }, ddNone()),
        TL::get(u"CanPaste", ddBoolean, [](M&, DispArgs&) { return OleVariant(TDatabaseInterfaces::CanPaste()); }),
        TL::get(u"Count", ddInteger, [](M& list, DispArgs&) { return OleVariant(std::int32_t(list.Count())); }),
        TL::get(u"Item", document,
            [](M& list, DispArgs& args) {
                // Interfaces() returns a pointer that is dereferenced in the next line, so the
                // index has to be checked before it.
                CheckTwinIndex(args[0].toInt(), list.Count());
                return OleVariant(GetAutomationObject(*list.Interfaces(args[0].toInt())));
            },
            ddNone(), {TwinParam(u"Index", ddInteger)}),
    };
}

const TwinMembers<TL>& listTable()
{
    // Built on the first call and kept until the program ends. This lets the type descriptors
    // above be constructed before they are copied into the entries, and dispatchTable() and
    // Describe() read one and the same table.
    static const TwinMembers<TL> members = listMembers();
    return members;
}

} // namespace

const DispatchTable<TCDatabaseInterfaces>& TCDatabaseInterfaces::dispatchTable()
{
    // The lambda is called on the spot, so the bindings are collected and the table is built once,
    // during the initialization of the static; later calls just return it.
    static const DispatchTable<TCDatabaseInterfaces> table = [] {
        std::vector<DispatchBinding<TCDatabaseInterfaces>> bindings;
        BindTwin(bindings, listTable());
        return DispatchTable<TCDatabaseInterfaces>(databasesTypeLib(), IDatabaseInterfaces::iid(), bindings);
    }();
    return table;
}

// Registers the interface and writes its members from listTable(), the table that dispatchTable()
// binds. Adding a member to listMembers is therefore enough for both calls and type library.
void TCDatabaseInterfaces::Describe(TypeLibBuilder& lib)
{
    InterfaceBuilder builder
        = lib.addInterface(ddName(u"IDatabaseInterfaces"), IDatabaseInterfaces::iid(), ddName(u"Интерфейсы с БД"));
    DescribeTwin(builder, listTable());
}

// ---------------------------------------------------------------------------
// TCDatabaseInterface

namespace {

using TD = TCDatabaseInterface;

// Members of one document. Much of it is a bare call on the model, so two small adapters turn such
// calls into table entries; lookups, flags and texts are written out as lambdas.
TwinMembers<TD> documentMembers()
{
    using M = TDatabaseInterface;
    const TypeDesc database = TwinInterfaceType("ILinkedDatabase");
    // Adapts an action that takes a file name: it reads argument 0 as text and answers with ddOk.
    // The action is a plain function pointer, so the lambdas passed in must not capture anything.
    auto withFile = [](void (*action)(M&, const QString&)) {
        // The pointer is captured by value because the entry outlives this call; a reference to
        // the parameter would dangle by the time a script uses the member.
        return [action](M& document, DispArgs& args) {
            action(document, args[0].toString());
            return ddOk();
        };
    };
    // The same adapter for actions without arguments; the argument list is ignored.
    auto plain = [](void (*action)(M&)) {
        return [action](M& document, DispArgs&) {
            action(document);
            return ddOk();
        };
    };
    TwinMembers<TD> m {
        TD::method(u"SaveToFile", {TwinParam(u"FileName", ddText)}, {},
            withFile([](M& d, const QString& name) { d.SaveToFile(name); })),
        TD::method(u"LoadFromFile", {TwinParam(u"FileName", ddText)}, {},
            withFile([](M& d, const QString& name) { d.LoadFromFile(name); })),
        TD::method(u"Save", {}, {}, plain([](M& d) { d.Save(); })),
        TD::method(u"SaveAs", {TwinParam(u"FileName", ddText)}, {},
            withFile([](M& d, const QString& name) { d.SaveAs(name); })),
        TD::method(
            u"Open", {TwinParam(u"FileName", ddText)}, {}, withFile([](M& d, const QString& name) { d.Open(name); })),
        TD::method(u"CopyToClipboard", {}, {}, plain([](M& d) { d.CopyToClipboard(); })),
        TD::method(u"PasteFromClipboard", {}, {}, plain([](M& d) { d.PasteFromClipboard(); })),
        TD::get(u"CanPaste", ddBoolean, [](M&, DispArgs&) { return OleVariant(TDatabaseInterface::CanPaste()); }),
        TD::method(
            u"DatabaseByName", {TwinParam(u"Name", ddText)}, database,
            [](M& d, DispArgs& args) { return twinOrNone(d.FindDatabaseByName(args[0].toString())); }, ddNone()),
        TD::method(
            u"DatabaseById", {TwinParam(u"Id", ddInteger)}, database,
            [](M& d, DispArgs& args) { return twinOrNone(d.FindDatabaseById(args[0].toInt())); }, ddNone()),
        TD::method(u"Clear", {}, {}, plain([](M& d) { d.Clear(); })),
        TD::get(
            u"DatabaseCount", ddInteger, [](M& d, DispArgs&) { return OleVariant(std::int32_t(d.DatabaseCount())); }),
        TD::get(u"Database", database,
            [](M& d, DispArgs& args) {
                // Positions count from 0, as in the loop of databaseIndex: with three databases 0,
                // 1 and 2 are valid, and 3 has to be stopped here before Databases() is asked.
                CheckTwinIndex(args[0].toInt(), d.DatabaseCount());
                return OleVariant(GetAutomationObject(*d.Databases(args[0].toInt())));
            },
            ddNone(), {TwinParam(u"Index", ddInteger)}),
        TD::get(u"FileName", ddText, [](M& d, DispArgs&) { return OleVariant(d.GetFileName()); }),
    };
    // TD::property adds its getter and setter to m itself instead of returning an entry. From here
    // on the table therefore grows statement by statement, and the single getters are pushed in
    // between to keep their place in the order.
    TD::property(
        m, u"Name", ddText, [](M& d) { return d.Name(); }, [](M& d, const OleVariant& v) { d.SetName(v.toString()); });
    TD::property(
        m, u"Password", ddText, [](M& d) { return d.Password(); },
        [](M& d, const OleVariant& v) { d.SetPassword(v.toString()); });
    TD::property(
        m, u"Copyright", ddText, [](M& d) { return d.Copyright(); },
        [](M& d, const OleVariant& v) { d.SetCopyright(v.toString()); });
    m.push_back(TD::get(u"Location", ddText, [](M& d, DispArgs&) { return OleVariant(d.GetLocationText()); }));
    m.push_back(TD::get(
        u"PasswordProtected", ddBoolean, [](M& d, DispArgs&) { return OleVariant(d.PasswordProtected()); },
        OleVariant(true)));
    // Scripts can set this flag as well as read it, so a document can be marked changed or
    // unchanged without an edit.
    TD::property(
        m, u"Modified", ddBoolean, [](M& d) { return d.GetModified(); },
        [](M& d, const OleVariant& v) { d.SetModified(v.toBool()); });
    TD::property(
        m, u"Author", ddText, [](M& d) { return d.Author(); },
        [](M& d, const OleVariant& v) { d.SetAuthor(v.toString()); });
    TD::property(
        m, u"Notes", ddText, [](M& d) { return d.Notes(); },
        [](M& d, const OleVariant& v) { d.SetNotes(v.toString()); });
    m.push_back(TD::get(
        u"InMemory", ddBoolean, [](M& d, DispArgs&) { return OleVariant(d.IsInMemory()); }, OleVariant(true)));
    // Owner may be null for a document that is in no list; twinOrNone then gives none.
    m.push_back(TD::get(
        u"Interfaces", TwinInterfaceType("IDatabaseInterfaces"), [](M& d, DispArgs&) { return twinOrNone(d.Owner); },
        ddNone()));
    // The GUID goes out as text, since the table has no GUID type. It is the counterpart of
    // GuidOfText, which InterfaceById uses to read an id back.
    m.push_back(TD::get(u"Id", ddText, [](M& d, DispArgs&) { return OleVariant(GuidText(d.Id)); }));
    return m;
}

// Same pattern as listTable(): one static table, built on first use and shared by the two methods
// below.
const TwinMembers<TD>& documentTable()
{
    static const TwinMembers<TD> members = documentMembers();
    return members;
}

} // namespace

// Binds documentTable() to IDatabaseInterface once; afterwards the finished table is returned.
const DispatchTable<TCDatabaseInterface>& TCDatabaseInterface::dispatchTable()
{
    static const DispatchTable<TCDatabaseInterface> table = [] {
        std::vector<DispatchBinding<TCDatabaseInterface>> bindings;
        BindTwin(bindings, documentTable());
        return DispatchTable<TCDatabaseInterface>(databasesTypeLib(), IDatabaseInterface::iid(), bindings);
    }();
    return table;
}

// Writes the same documentTable() into the type library, so that described and callable members
// cannot differ.
void TCDatabaseInterface::Describe(TypeLibBuilder& lib)
{
    InterfaceBuilder builder
        = lib.addInterface(ddName(u"IDatabaseInterface"), IDatabaseInterface::iid(), ddName(u"Интерфейс с БД"));
    DescribeTwin(builder, documentTable());
}

// ---------------------------------------------------------------------------
// TCLinkedDatabase

namespace {

// The position of the database in its document; -1 without one.
std::int32_t databaseIndex(const TLinkedDatabase& database)
{
    if (const TDatabaseInterface* document = database.Interface()) {
        for (int i = 0; i < document->DatabaseCount(); ++i) {
            // Compared by address, so databases with equal names are still told apart. The third
            // database of a document is met at i = 2 and gives 2.
            if (document->Databases(i) == &database) {
                return i;
            }
        }
    }
    // Reached without a document, and also when the document does not list this database.
    return -1;
}

} // namespace

// Shared by the general database twin and the twins of the kinds, with TB as the twin class; the
// lambdas work on TLinkedDatabase in each case. It stands outside the unnamed namespace because
// the instantiations at the end must be visible to other translation units.
template<class TB> TwinMembers<TB> LinkedDatabaseMembers()
{
    using M = TLinkedDatabase;
    const TypeDesc item = TwinInterfaceType("ILinkedDatabaseItem");
    const TypeDesc dataset = TwinInterfaceType("ILinkedDataset");
    const TypeDesc folder = TwinInterfaceType("ILinkedDatabaseFolder");
    // The adapter of documentMembers again, here for actions on a database. It also takes a
    // function pointer, so the actions must be free of captures.
    auto plain = [](void (*action)(M&)) {
        return [action](M& database, DispArgs&) {
            action(database);
            return ddOk();
        };
    };
    // Import and ImportQueryFiles get their target from folderOrRoot, so a script may leave the
    // folder out and import into the root. ItemByName and ItemById return an item of any kind;
    // DatasetByName and DatasetById run the same searches but raise when the item found is no
    // dataset.
    TwinMembers<TB> m {
        TB::get(
            u"ImageIndex", ddInteger,
            [](M& d, DispArgs&) { return OleVariant(std::int32_t(d.ClassType().GetImageIndex())); },
            OleVariant(std::int32_t(-1))),
        TB::get(u"Caption", ddText,
            [](M& d, DispArgs& args) { return OleVariant(d.ClassType().GetCaption(args[0].toBool())); }, {},
            {TwinParam(u"Long", ddBoolean)}),
        TB::method(
            u"Import", {TwinOptionalParam(u"Folder", folder)}, ddBoolean,
            [](M& d, DispArgs& args) { return OleVariant(d.Import(folderOrRoot(d, args))); }, OleVariant(false)),
        TB::method(
            u"ImportQueryFiles", {TwinOptionalParam(u"Folder", folder)}, ddBoolean,
            [](M& d, DispArgs& args) { return OleVariant(d.ImportQueryFiles(folderOrRoot(d, args))); },
            OleVariant(false)),
        TB::get(
            u"DatabaseInterface", TwinInterfaceType("IDatabaseInterface"),
            [](M& d, DispArgs&) { return twinOrNone(d.Interface()); }, ddNone()),
        TB::method(
            u"ItemByName", {TwinParam(u"Name", ddText)}, item,
            [](M& d, DispArgs& args) { return twinOrNone(d.FindItemByName(args[0].toString())); }, ddNone()),
        TB::method(
            u"ItemById", {TwinParam(u"ID", ddInteger)}, item,
            [](M& d, DispArgs& args) { return twinOrNone(d.FindItemById(args[0].toInt())); }, ddNone()),
        TB::method(
            u"DatasetByName", {TwinParam(u"Name", ddText)}, dataset,
            [](M& d, DispArgs& args) { return castTwinOrNone<ILinkedDataset>(d.FindItemByName(args[0].toString())); },
            ddNone()),
        TB::method(
            u"DatasetById", {TwinParam(u"ID", ddInteger)}, dataset,
            [](M& d, DispArgs& args) { return castTwinOrNone<ILinkedDataset>(d.FindItemById(args[0].toInt())); },
            ddNone()),
        TB::method(u"Connect", {}, {}, plain([](M& d) { d.RequireConnection(); })),
        TB::method(u"CheckConnected", {}, {}, plain([](M& d) { d.CheckConnected(); })),
        TB::method(u"CheckClosed", {}, {}, plain([](M& d) { d.CheckClosed(); })),
        TB::method(u"CopyToClipboard", {}, {}, plain([](M& d) { d.CopyToClipboard(); })),
        TB::method(u"Open", {}, {}, plain([](M& d) { d.Open(); })),
        TB::method(u"Close", {}, {}, plain([](M& d) { d.Close(); })),
        TB::get(
            u"UseCount", ddInteger, [](M& d, DispArgs&) { return OleVariant(std::int32_t(d.UseCount)); },
            OleVariant(std::int32_t(-1))),
        TB::get(
            u"RootFolder", folder,
            [](M& d, DispArgs&) { return castTwinOrNone<ILinkedDatabaseFolder>(d.RootFolder()); }, ddNone()),
    };
    // Read straight from the field but written through SetName, so a change made by a script takes
    // the same path as other callers of the setter.
    TB::property(
        m, u"Name", ddText, [](M& d) { return d.Name; }, [](M& d, const OleVariant& v) { d.SetName(v.toString()); });
    // The index is not stored: databaseIndex searches the document on every read, so the value
    // follows when databases are added, removed or moved.
    m.push_back(TB::get(
        u"Index", ddInteger, [](M& d, DispArgs&) { return OleVariant(databaseIndex(d)); },
        OleVariant(std::int32_t(-1))));
    m.push_back(TB::get(u"State", ddInteger, [](M& d, DispArgs&) { return OleVariant(std::int32_t(d.GetState())); }));
    m.push_back(TB::get(u"StatusText", ddText, [](M& d, DispArgs&) { return OleVariant(d.GetStatusText()); }));
    m.push_back(TB::get(u"Connected", ddBoolean, [](M& d, DispArgs&) { return OleVariant(d.GetConnected()); }));
    TB::property(
        m, u"LoginPrompt", ddBoolean, [](M& d) { return d.GetLoginPrompt(); },
        [](M& d, const OleVariant& v) { d.SetLoginPrompt(v.toBool()); });
    // Both directions use the field itself; no setter runs when a script changes the value.
    TB::property(
        m, u"KeepConnection", ddBoolean, [](M& d) { return d.KeepConnection; },
        [](M& d, const OleVariant& v) { d.KeepConnection = v.toBool(); });
    // A plain number, unlike the Id of a document, which is a GUID given as text. DatabaseById of
    // the document takes this number.
    m.push_back(TB::get(u"Id", ddInteger, [](M& d, DispArgs&) { return OleVariant(std::int32_t(d.Id)); }));
    return m;
}

namespace {

// The table of the general twin alone. Twins of the kinds get the same base members from their own
// instantiation of LinkedDatabaseMembers.
const TwinMembers<TCLinkedDatabase>& databaseTable()
{
    static const TwinMembers<TCLinkedDatabase> members = LinkedDatabaseMembers<TCLinkedDatabase>();
    return members;
}

} // namespace

// Bound from databaseTable(), so the general twin offers the base members and nothing that belongs
// to a kind.
const DispatchTable<TCLinkedDatabase>& TCLinkedDatabase::dispatchTable()
{
    static const DispatchTable<TCLinkedDatabase> table = [] {
        std::vector<DispatchBinding<TCLinkedDatabase>> bindings;
        BindTwin(bindings, databaseTable());
        return DispatchTable<TCLinkedDatabase>(databasesTypeLib(), ILinkedDatabase::iid(), bindings);
    }();
    return table;
}

// Describes ILinkedDatabase from the table bound above, which keeps ids and parameter types equal
// on both sides.
void TCLinkedDatabase::Describe(TypeLibBuilder& lib)
{
    InterfaceBuilder builder
        = lib.addInterface(ddName(u"ILinkedDatabase"), ILinkedDatabase::iid(), ddName(u"База данных"));
    DescribeTwin(builder, databaseTable());
}

// ---------------------------------------------------------------------------
// Items, folders and datasets

// The nine members every item twin begins with.
template<class T> TwinMembers<T> LinkedItemMembers()
{
    using M = TLinkedDatabaseItem;
    // Six entries here, two for reading and writing Name and one for Handle make the nine. Folder
    // and dataset members are numbered after these, so a member added or moved here shifts their
    // ids too, and clients bound to the old ids would call the wrong member. Parent gives none for
    // an item that has no parent.
    TwinMembers<T> m {
        T::get(
            u"ImageIndex", ddInteger,
            [](M& item, DispArgs&) { return OleVariant(std::int32_t(item.ClassType().GetImageIndex())); },
            OleVariant(std::int32_t(-1))),
        T::get(u"Caption", ddText, [](M& item, DispArgs&) { return OleVariant(item.ClassType().GetCaption()); }),
        T::method(u"CopyToClipboard", {}, {},
            [](M& item, DispArgs&) {
                item.CopyToClipboard();
                return ddOk();
            }),
        T::get(
            u"Database", TwinInterfaceType("ILinkedDatabase"),
            [](M& item, DispArgs&) { return twinOrNone(item.Database()); }, ddNone()),
        T::get(
            u"Parent", TwinInterfaceType("ILinkedDatabaseFolder"),
            [](M& item, DispArgs&) { return castTwinOrNone<ILinkedDatabaseFolder>(item.Parent()); }, ddNone()),
        T::get(u"ID", ddInteger, [](M& item, DispArgs&) { return OleVariant(std::int32_t(item.ID)); }),
    };
    // The name is assigned as it is, without marking the document modified.
    T::property(
        m, u"Name", ddText, [](M& item) { return item.Name; },
        [](M& item, const OleVariant& v) { item.Name = v.toString(); });
    // Written as a raw entry because the handle belongs to the twin, not to the model: this lambda
    // receives the twin itself. It must therefore test model() on its own, and gives 0 when there
    // is none.
    m.push_back({InvokeKind::PropertyGet, ddName(u"Handle"), ddInteger, {},
        [](T& self, DispArgs&) { return OleVariant(self.model() ? self.handle() : std::int32_t(0)); }});
    return m;
}

namespace {

// Each twin class T has a static table of its own, as the entries are typed by T. The content is
// the same for each, because it comes from the one template.
template<class T> const TwinMembers<T>& itemTable()
{
    static const TwinMembers<T> members = LinkedItemMembers<T>();
    return members;
}

// Where the members of a folder or a dataset begin: after the item's.
std::int32_t firstOwnDispId()
{
    // dispIds numbers the item table from 1, and the id after the last one is the first free one:
    // if the last were 8, own members would start at 9. The table of TCLinkedDatabaseItem can
    // stand for the other twin classes because they share names and order.
    static const std::int32_t first = TwinDetail::dispIds(itemTable<TCLinkedDatabaseItem>(), 1).back() + 1;
    return first;
}

// Lists just what a folder adds. The item members are bound separately by itemDispatchTable and
// reach the type library through the base interface, so repeating them here would define them
// twice.
TwinMembers<TCLinkedDatabaseFolder> folderMembers()
{
    using T = TCLinkedDatabaseFolder;
    using M = TLinkedDatabaseItem;
    // The members receive the base item, so each has to cast down. The static_cast relies on the
    // twin: GetAutomationObject makes a folder twin only after its dynamic_cast has found a
    // folder.
    auto folderOf = [](M& item) -> TLinkedDatabaseFolder& { return static_cast<TLinkedDatabaseFolder&>(item); };
    const TypeDesc item = TwinInterfaceType("ILinkedDatabaseItem");
    return {
        T::get(
            u"Count", ddInteger, [folderOf](M& f, DispArgs&) { return OleVariant(std::int32_t(folderOf(f).Count())); }),
        T::get(u"Item", item,
            [folderOf](M& f, DispArgs& args) {
                TLinkedDatabaseFolder& folder = folderOf(f);
                // Items() is dereferenced below, so the position is first checked against the
                // count of this very folder.
                CheckTwinIndex(args[0].toInt(), folder.Count());
                return OleVariant(GetAutomationObject(*folder.Items(args[0].toInt())));
            },
            ddNone(), {TwinParam(u"Index", ddInteger)}),
        T::method(u"Clear", {}, {},
            [folderOf](M& f, DispArgs&) {
                folderOf(f).Clear();
                return ddOk();
            }),
        T::method(
            u"AddFolder", {}, TwinInterfaceType("ILinkedDatabaseFolder"),
            [folderOf](M& f, DispArgs&) { return castTwinOrNone<ILinkedDatabaseFolder>(folderOf(f).AddFolder()); },
            ddNone()),
        T::method(
            u"PasteFromClipboard", {}, item,
            [folderOf](M& f, DispArgs&) { return twinOrNone(folderOf(f).PasteFromClipboard()); }, ddNone()),
        T::get(u"CanPaste", ddBoolean, [](M&, DispArgs&) { return OleVariant(TLinkedDatabaseFolder::CanPaste()); }),
    };
}

} // namespace

// What a dataset adds to the item members, for the general dataset twin and for those of the
// kinds. Like LinkedDatabaseMembers it needs external linkage, because it is instantiated for
// other translation units below.
template<class T> TwinMembers<T> LinkedDatasetMembers()
{
    using M = TLinkedDatabaseItem;
    // The counterpart of folderOf. It is unchecked, so this table may be bound only to twins whose
    // model is a TLinkedDataset.
    auto of = [](M& item) -> TLinkedDataset& { return static_cast<TLinkedDataset&>(item); };
    const TypeDesc browserItems = TwinInterfaceType("IBrowserItems");
    // One lambda for both ways of assigning BrowserItems. It captures the cast by value, since the
    // table entries live on after this function has returned.
    auto assignItems = [of](M& d, DispArgs& args) {
        // The configuration behind the twin is copied; no object empties it.
        TBrowserItems& items = of(d).BrowserItems();
        if (TBrowserItems* source = BrowserItemsOfInterface(args.putValue())) {
            // A script may assign the property to itself, and then source and target are the same
            // object. Copying is skipped, so the configuration cannot be damaged by an Assign that
            // empties its target before reading the source.
            if (source != &items) {
                items.Assign(*source);
            }
        } else {
            items.Clear();
            // CalcFields is a collection of its own inside the configuration and is emptied by a
            // separate call.
            items.CalcFields().Clear();
        }
        return ddOk();
    };
    TwinMembers<T> m {
        T::get(
            u"CreateDataSet", TwinInterfaceType("IDataset"),
            [of](M& d, DispArgs&) {
                // The wrapper owns the data set: it dies with the wrapper.
                return DataSetWrapperOrNone(of(d).OpenDataSet(nullptr, false), /*owns=*/true);
            },
            ddNone()),
        T::get(u"Status", ddInteger, [of](M& d, DispArgs&) { return OleVariant(std::int32_t(of(d).Status())); }),
        T::get(u"StatusText", ddText, [of](M& d, DispArgs&) { return OleVariant(of(d).GetStatusText()); }),
    };
    // This and the filter properties below are written directly to the fields of the dataset, with
    // no setter in between.
    T::property(
        m, u"DetailOnly", ddBoolean, [of](M& d) { return of(d).DetailOnly; },
        [of](M& d, const OleVariant& v) { of(d).DetailOnly = v.toBool(); });
    // SQL is the exception among its neighbours: it is read by a function and written through
    // SetSQL, so the setter must not be bypassed here.
    T::property(
        m, u"SQL", ddText, [of](M& d) { return of(d).SQL(); },
        [of](M& d, const OleVariant& v) { of(d).SetSQL(v.toString()); });
    T::property(
        m, u"Filter", ddText, [of](M& d) { return of(d).Filter; },
        [of](M& d, const OleVariant& v) { of(d).Filter = v.toString(); });
    T::property(
        m, u"Filtered", ddBoolean, [of](M& d) { return of(d).Filtered; },
        [of](M& d, const OleVariant& v) { of(d).Filtered = v.toBool(); });
    T::property(
        m, u"FilterCaseInsens", ddBoolean, [of](M& d) { return of(d).FilterCaseInsens; },
        [of](M& d, const OleVariant& v) { of(d).FilterCaseInsens = v.toBool(); });
    T::property(
        m, u"FilterNoPartComp", ddBoolean, [of](M& d) { return of(d).FilterNoPartComp; },
        [of](M& d, const OleVariant& v) { of(d).FilterNoPartComp = v.toBool(); });
    m.push_back(T::get(
        u"BrowserItems", browserItems,
        [of](M& d, DispArgs&) { return OleVariant(GetAutomationObject(of(d).BrowserItems())); }, ddNone()));
    m.push_back(T::put(u"BrowserItems", browserItems, assignItems));
    // Automation clients have two kinds of assignment: in Visual Basic, Set sends PropertyPutRef
    // and a plain assignment sends PropertyPut. With both entries either form works, and both copy
    // the configuration instead of keeping a reference to the object given.
    m.push_back(T::put(u"BrowserItems", browserItems, assignItems, {}, InvokeKind::PropertyPutRef));
    T::property(
        m, u"IndexName", ddText, [of](M& d) { return of(d).IndexName; },
        [of](M& d, const OleVariant& v) { of(d).IndexName = v.toString(); });
    m.push_back(T::get(u"DataSetCount", ddInteger,
        [of](M& d, DispArgs&) { return OleVariant(std::int32_t(of(d).GetDataSetCount())); }));
    // Wraps a data set that the linked dataset already holds, chosen by its position, whereas
    // CreateDataSet opens a new one and gives it to the wrapper.
    m.push_back(T::get(u"DataSet", TwinInterfaceType("IDataset"),
        [of](M& d, DispArgs& args) { return OleVariant(DataSetWrapper(of(d).GetDataSet(args[0].toInt()))); }, ddNone(),
        {TwinParam(u"Index", ddInteger)}));
    return m;
}

namespace {

const TwinMembers<TCLinkedDatabaseFolder>& folderTable()
{
    static const TwinMembers<TCLinkedDatabaseFolder> members = folderMembers();
    return members;
}

// Serves TCLinkedDataset; twins of the dataset kinds use their own instantiation of
// LinkedDatasetMembers.
const TwinMembers<TCLinkedDataset>& datasetTable()
{
    static const TwinMembers<TCLinkedDataset> members = LinkedDatasetMembers<TCLinkedDataset>();
    return members;
}

// Joins the two layers of a twin: first the item members, then those in own, if there are any. The
// result answers to one interface, iid, although its members come from two tables.
template<class T> DispatchTable<T> itemDispatchTable(const IID& iid, const TwinMembers<T>* own)
{
    std::vector<DispatchBinding<T>> bindings;
    BindTwin(bindings, itemTable<T>());
    if (own) {
        // The start id must be the one Describe uses for the same table. Without it the own
        // members would be numbered from the beginning again and collide with the item members.
        BindTwin(bindings, *own, firstOwnDispId());
    }
    return DispatchTable<T>(databasesTypeLib(), iid, bindings);
}

} // namespace

const DispatchTable<TCLinkedDatabaseItem>& TCLinkedDatabaseItem::dispatchTable()
{
    // No own table: a plain item has the common members and nothing more.
    static const DispatchTable<TCLinkedDatabaseItem> table
        = itemDispatchTable<TCLinkedDatabaseItem>(ILinkedDatabaseItem::iid(), nullptr);
    return table;
}

// Describes the base interface that folders and datasets name as their parent, so its members
// appear in the type library once.
void TCLinkedDatabaseItem::Describe(TypeLibBuilder& lib)
{
    InterfaceBuilder builder
        = lib.addInterface(ddName(u"ILinkedDatabaseItem"), ILinkedDatabaseItem::iid(), ddName(u"Элемент базы данных"));
    DescribeTwin(builder, itemTable<TCLinkedDatabaseItem>());
}

// Item members first, then folderTable() from firstOwnDispId() on.
const DispatchTable<TCLinkedDatabaseFolder>& TCLinkedDatabaseFolder::dispatchTable()
{
    static const DispatchTable<TCLinkedDatabaseFolder> table
        = itemDispatchTable<TCLinkedDatabaseFolder>(ILinkedDatabaseFolder::iid(), &folderTable());
    return table;
}

void TCLinkedDatabaseFolder::Describe(TypeLibBuilder& lib)
{
    // The last argument names the base interface. The item members are inherited from it, which is
    // why just the folder's own table is described next.
    InterfaceBuilder builder = lib.addInterface(ddName(u"ILinkedDatabaseFolder"), ILinkedDatabaseFolder::iid(),
        ddName(u"Папка базы данных"), ddName(u"ILinkedDatabaseItem"));
    // Starts at the same id as the binding in itemDispatchTable; a different start would make the
    // type library promise ids that the dispatch table gives to other members.
    DescribeTwin(builder, folderTable(), firstOwnDispId());
}

// Built like the folder's table, with datasetTable() as the second layer.
const DispatchTable<TCLinkedDataset>& TCLinkedDataset::dispatchTable()
{
    static const DispatchTable<TCLinkedDataset> table
        = itemDispatchTable<TCLinkedDataset>(ILinkedDataset::iid(), &datasetTable());
    return table;
}

void TCLinkedDataset::Describe(TypeLibBuilder& lib)
{
    // Derived from ILinkedDatabaseItem like the folder interface, so the rule about equal start
    // ids holds here too.
    InterfaceBuilder builder = lib.addInterface(ddName(u"ILinkedDataset"), ILinkedDataset::iid(),
        ddName(u"Набор данных базы данных"), ddName(u"ILinkedDatabaseItem"));
    DescribeTwin(builder, datasetTable(), firstOwnDispId());
}

// The base members of each kind's twin (DbKindsAuto).
#define TV_KIND_TWIN_BASE(Twin) template TwinMembers<Twin> LinkedDatabaseMembers<Twin>();
// The template bodies are in this source file, so code elsewhere can link only to the
// instantiations made here. A new database twin that uses LinkedDatabaseMembers needs a line in
// this group; without it the link fails. The macro is then redefined for dataset twins, which need
// two templates, the item members and the dataset members, because their tables are built from
// both layers.
TV_KIND_TWIN_BASE(TCLinkedBDEDatabase)
TV_KIND_TWIN_BASE(TCLinkedADODatabase)
TV_KIND_TWIN_BASE(TCLinkedRDSDatabase)
TV_KIND_TWIN_BASE(TCLinkedRemoteDatabase)
TV_KIND_TWIN_BASE(TCLinkedDispatchDatabase)
TV_KIND_TWIN_BASE(TCLinkedDCOMDatabase)
TV_KIND_TWIN_BASE(TCLinkedOLEnterpriseDatabase)
TV_KIND_TWIN_BASE(TCLinkedSocketDatabase)
TV_KIND_TWIN_BASE(TCLinkedWebDatabase)
#undef TV_KIND_TWIN_BASE
#define TV_KIND_TWIN_BASE(Twin)                                                                                        \
    template TwinMembers<Twin> LinkedItemMembers<Twin>();                                                              \
    template TwinMembers<Twin> LinkedDatasetMembers<Twin>();
TV_KIND_TWIN_BASE(TCLinkedBDEDataset)
TV_KIND_TWIN_BASE(TCLinkedBDETable)
TV_KIND_TWIN_BASE(TCLinkedBDEQuery)
TV_KIND_TWIN_BASE(TCLinkedBDEStoredProc)
TV_KIND_TWIN_BASE(TCLinkedADOCustomDataset)
TV_KIND_TWIN_BASE(TCLinkedADODataset)
TV_KIND_TWIN_BASE(TCLinkedADOTable)
TV_KIND_TWIN_BASE(TCLinkedADOQuery)
TV_KIND_TWIN_BASE(TCLinkedADOStoredProc)
TV_KIND_TWIN_BASE(TCLinkedClientDataset)
#undef TV_KIND_TWIN_BASE
