#pragma once

// The automation twins of database-interface documents: TCDatabaseInterfaces
// over the application's list, TCDatabaseInterface over a document,
// TCLinkedDatabase over a linked database of any kind, and TCLinkedDatabaseItem,
// TCLinkedDatabaseFolder and TCLinkedDataset over the items of its tree. A
// twin is made by its model's GetAutomationObject on first request and kept
// in the model; it forgets the model when the model dies.
//
// Document identifiers pass as registry texts of 38 characters; a member that
// returns a folder or a dataset casts the twin to that interface, and a twin
// of another kind fails the call with the cast error.

#include "sx/databases/DbDefs.h"
#include "sx/databases/DbTwinBase.h"

class TCDatabaseInterfaces : public TDbTwin<TCDatabaseInterfaces, IDatabaseInterfaces, TDatabaseInterfaces>
{
public:
    static const DispatchTable<TCDatabaseInterfaces>& dispatchTable();
    static void Describe(TypeLibBuilder& lib);
    explicit TCDatabaseInterfaces(TDatabaseInterfaces* list)
        : TDbTwin(list)
    {
    }
};

class TCDatabaseInterface : public TDbTwin<TCDatabaseInterface, IDatabaseInterface, TDatabaseInterface>
{
public:
    static const DispatchTable<TCDatabaseInterface>& dispatchTable();
    static void Describe(TypeLibBuilder& lib);
    explicit TCDatabaseInterface(TDatabaseInterface* document)
        : TDbTwin(document)
    {
    }
};

class TCLinkedDatabase : public TDbTwin<TCLinkedDatabase, ILinkedDatabase, TLinkedDatabase>
{
public:
    static const DispatchTable<TCLinkedDatabase>& dispatchTable();
    static void Describe(TypeLibBuilder& lib);
    explicit TCLinkedDatabase(TLinkedDatabase* database)
        : TDbTwin(database)
    {
    }
};

class TCLinkedDatabaseItem : public TDbTwin<TCLinkedDatabaseItem, ILinkedDatabaseItem, TLinkedDatabaseItem>
{
public:
    static const DispatchTable<TCLinkedDatabaseItem>& dispatchTable();
    static void Describe(TypeLibBuilder& lib);
    explicit TCLinkedDatabaseItem(TLinkedDatabaseItem* item)
        : TDbTwin(item)
    {
    }
};

class TCLinkedDatabaseFolder : public TDbTwin<TCLinkedDatabaseFolder, ILinkedDatabaseFolder, TLinkedDatabaseItem>
{
public:
    static const DispatchTable<TCLinkedDatabaseFolder>& dispatchTable();
    static void Describe(TypeLibBuilder& lib);
    explicit TCLinkedDatabaseFolder(TLinkedDatabaseFolder* folder)
        : TDbTwin(folder)
    {
    }
    TLinkedDatabaseFolder* folder() const { return static_cast<TLinkedDatabaseFolder*>(model()); }
};

class TCLinkedDataset : public TDbTwin<TCLinkedDataset, ILinkedDataset, TLinkedDatabaseItem>
{
public:
    static const DispatchTable<TCLinkedDataset>& dispatchTable();
    static void Describe(TypeLibBuilder& lib);
    explicit TCLinkedDataset(TLinkedDataset* dataset)
        : TDbTwin(dataset)
    {
    }
    TLinkedDataset* dataset() const { return static_cast<TLinkedDataset*>(model()); }
};

// The model's twin, made on first request and kept by the model. An item's
// twin is of its kind: a folder's TCLinkedDatabaseFolder, a dataset's
// TCLinkedDataset.
ComPtr<IDispatch> GetAutomationObject(TDatabaseInterfaces& list);
ComPtr<IDispatch> GetAutomationObject(TDatabaseInterface& document);
ComPtr<IDispatch> GetAutomationObject(TLinkedDatabase& database);
ComPtr<IDispatch> GetAutomationObject(TLinkedDatabaseItem& item);
