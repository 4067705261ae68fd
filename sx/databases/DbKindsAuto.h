#pragma once

// The automation twins of the database and dataset kinds, and of the
// parameter lists of queries and stored procedures.
//
// A kind's twin is its base twin (TCLinkedDatabase, or TCLinkedDataset after
// the item's members) with the members of every kind between the base and
// the kind appended in that order, each level numbering on from its parent's
// last dispatch identifier; its interface extends the parent kind's in the
// type library, so a script holding a table's twin may use it as a dataset.
//
// Which twin a database or an item gets is chosen by the twin class its kind
// stores (AutomationClass): GetAutomationObject asks KindTwinOf first and
// falls back to the base twin for a class without one of its own.
//
// Gets on a twin whose model is gone answer an empty text, False, 0 or no
// object (CacheSize 1, ClientCursor True); puts do nothing.

#include "sx/databases/ADODatasets.h"
#include "sx/databases/ADODbs.h"
#include "sx/databases/BDEDatasets.h"
#include "sx/databases/BDEDbs.h"
#include "sx/databases/DbDefsAuto.h"
#include "sx/databases/LinkedParams.h"
#include "sx/databases/RemoteDbs.h"

#define TV_LINKED_TWIN_IID(text) TV_INTERFACE_IID("{" text "-170B-11D7-A13A-0050BF5A903A}")

struct ILinkedParams : IDispatch
{
    TV_LINKED_TWIN_IID("60080016")
};
struct ILinkedBDEDatabase : IDispatch
{
    TV_LINKED_TWIN_IID("60080018")
};
struct ILinkedADODatabase : IDispatch
{
    TV_LINKED_TWIN_IID("6008001C")
};
struct ILinkedRDSDatabase : IDispatch
{
    TV_LINKED_TWIN_IID("6008001E")
};
struct ILinkedRemoteDatabase : IDispatch
{
    TV_LINKED_TWIN_IID("60080020")
};
struct ILinkedDispatchDatabase : IDispatch
{
    TV_LINKED_TWIN_IID("60080024")
};
struct ILinkedDCOMDatabase : IDispatch
{
    TV_LINKED_TWIN_IID("60080026")
};
struct ILinkedOLEnterpriseDatabase : IDispatch
{
    TV_LINKED_TWIN_IID("60080028")
};
struct ILinkedSocketDatabase : IDispatch
{
    TV_LINKED_TWIN_IID("6008002A")
};
struct ILinkedWebDatabase : IDispatch
{
    TV_LINKED_TWIN_IID("6008002C")
};
struct ILinkedBDEDataset : IDispatch
{
    TV_LINKED_TWIN_IID("6008002E")
};
struct ILinkedBDETable : IDispatch
{
    TV_LINKED_TWIN_IID("60080030")
};
struct ILinkedBDEQuery : IDispatch
{
    TV_LINKED_TWIN_IID("60080032")
};
struct ILinkedBDEStoredProc : IDispatch
{
    TV_LINKED_TWIN_IID("60080034")
};
struct ILinkedADOCustomDataset : IDispatch
{
    TV_LINKED_TWIN_IID("60080036")
};
struct ILinkedADODataset : IDispatch
{
    TV_LINKED_TWIN_IID("60080038")
};
struct ILinkedADOQuery : IDispatch
{
    TV_LINKED_TWIN_IID("6008003A")
};
struct ILinkedADOStoredProc : IDispatch
{
    TV_LINKED_TWIN_IID("6008003C")
};
struct ILinkedClientDataset : IDispatch
{
    TV_LINKED_TWIN_IID("60080046")
};
struct ILinkedADOTable : IDispatch
{
    TV_LINKED_TWIN_IID("60080048")
};

#undef TV_LINKED_TWIN_IID

// The members of the base twins over twin class T, in slot order; made for
// each kind's twin in DbDefsAuto.cpp.
template<class T> TwinMembers<T> LinkedDatabaseMembers();
template<class T> TwinMembers<T> LinkedItemMembers();
template<class T> TwinMembers<T> LinkedDatasetMembers();

// The twin of one kind: Model is the kind's class; the members are those of
// the chain of levels from the base to the kind (DbKindsAuto.cpp).
template<class Derived, class Interface, class Model> class TKindTwin : public TDbTwin<Derived, Interface, Model>
{
public:
    explicit TKindTwin(Model* model)
        : TDbTwin<Derived, Interface, Model>(model)
    {
    }
    static const DispatchTable<Derived>& dispatchTable();
    // Adds the kind's interface, extending its parent's, with its own members.
    static void Describe(TypeLibBuilder& lib);
};

#define TV_KIND_TWIN(Twin, Interface, Model)                                                                           \
    class Twin : public TKindTwin<Twin, Interface, Model>                                                              \
    {                                                                                                                  \
    public:                                                                                                            \
        using TKindTwin::TKindTwin;                                                                                    \
    }

TV_KIND_TWIN(TCLinkedParams, ILinkedParams, TLinkedParams);
TV_KIND_TWIN(TCLinkedBDEDatabase, ILinkedBDEDatabase, TLinkedBDEDatabase);
TV_KIND_TWIN(TCLinkedADODatabase, ILinkedADODatabase, TLinkedADODatabase);
TV_KIND_TWIN(TCLinkedRDSDatabase, ILinkedRDSDatabase, TLinkedRDSDatabase);
TV_KIND_TWIN(TCLinkedRemoteDatabase, ILinkedRemoteDatabase, TLinkedRemoteDatabase);
TV_KIND_TWIN(TCLinkedDispatchDatabase, ILinkedDispatchDatabase, TLinkedDispatchDatabase);
TV_KIND_TWIN(TCLinkedDCOMDatabase, ILinkedDCOMDatabase, TLinkedDCOMDatabase);
TV_KIND_TWIN(TCLinkedOLEnterpriseDatabase, ILinkedOLEnterpriseDatabase, TLinkedOLEnterpriseDatabase);
TV_KIND_TWIN(TCLinkedSocketDatabase, ILinkedSocketDatabase, TLinkedSocketDatabase);
TV_KIND_TWIN(TCLinkedWebDatabase, ILinkedWebDatabase, TLinkedWebDatabase);
TV_KIND_TWIN(TCLinkedBDEDataset, ILinkedBDEDataset, TLinkedBDEDataset);
TV_KIND_TWIN(TCLinkedBDETable, ILinkedBDETable, TLinkedBDETable);
TV_KIND_TWIN(TCLinkedBDEQuery, ILinkedBDEQuery, TLinkedBDEQuery);
TV_KIND_TWIN(TCLinkedBDEStoredProc, ILinkedBDEStoredProc, TLinkedBDEStoredProc);
TV_KIND_TWIN(TCLinkedADOCustomDataset, ILinkedADOCustomDataset, TLinkedADOCustomDataset);
TV_KIND_TWIN(TCLinkedADODataset, ILinkedADODataset, TLinkedADODataset);
TV_KIND_TWIN(TCLinkedADOTable, ILinkedADOTable, TLinkedADOTable);
TV_KIND_TWIN(TCLinkedADOQuery, ILinkedADOQuery, TLinkedADOQuery);
TV_KIND_TWIN(TCLinkedADOStoredProc, ILinkedADOStoredProc, TLinkedADOStoredProc);
TV_KIND_TWIN(TCLinkedClientDataset, ILinkedClientDataset, TLinkedClientDataset);

#undef TV_KIND_TWIN

// The twin of the class the kind names, made on first request; null when the
// kind names a class without a twin of its own (the base twins then serve).
ComPtr<IDispatch> KindTwinOf(TLinkedDatabase& database);
ComPtr<IDispatch> KindTwinOf(TLinkedDatabaseItem& item);
// The parameter list's twin, made on first request.
ComPtr<IDispatch> GetAutomationObject(TLinkedParams& params);

// Adds the kinds' interfaces to the library being built, each after its parent.
void DescribeKindTwins(TypeLibBuilder& lib);
