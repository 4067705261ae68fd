#pragma once

// The registry of database kinds and dataset kinds. Every kind registers when
// the library loads, in a fixed order: desktop engine, ADO, RDS, then the
// remote kinds DCOM, socket, web, OLEnterprise; each database kind with its
// dataset kinds, and the client dataset for all remote kinds at once through
// the abstract TLinkedRemoteDatabase.

#include "sx/databases/DbDefs.h"

#include <QList>

// Appends the kind unless it is registered.
void RegisterDatabaseKind(const TLinkedDatabaseClass& databaseClass);
// Appends the pair; does not register the database class itself.
void RegisterDatasetKind(const TLinkedDatabaseClass& databaseClass, const TLinkedItemClass& datasetClass);
// The database kinds in registration order.
QList<const TLinkedDatabaseClass*> DatabaseKinds();
// The dataset kinds of a database class: every pair whose database class is
// the class or one of its ancestors, in registration order, each once.
QList<const TLinkedItemClass*> GetDatasetKinds(const TLinkedDatabaseClass& databaseClass);
// The registered classes by exact name; none for an unknown name.
const TLinkedDatabaseClass* FindDatabaseClass(const QString& name);
const TLinkedItemClass* FindItemClass(const QString& name);
// Makes a linked database of the class; ELinkedDatabaseError for an abstract one.
std::unique_ptr<TLinkedDatabase> CreateLinkedDatabase(
    const TLinkedDatabaseClass& cls, TDatabaseInterface* owner = nullptr);
