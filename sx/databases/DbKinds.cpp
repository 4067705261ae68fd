/*
 * Keeps a process-wide table of linked database classes and the dataset classes each one offers,
 * and answers lookups by class or by name. The table is filled while static objects are
 * initialised, and its order is the order in which the lists come back. The lookups hand out
 * pointers to the class descriptors themselves, so kinds can be compared by address.
 */
#include "sx/databases/DbKinds.h"

#include "sx/databases/ADODatasets.h"
#include "sx/databases/ADODbs.h"
#include "sx/databases/BDEDatasets.h"
#include "sx/databases/BDEDbs.h"
#include "sx/databases/RemoteDbs.h"

#include <algorithm>
#include <utility>

namespace {

struct Registry
{
    QList<const TLinkedDatabaseClass*> databases;
    // A pair applies to the named database class and to its descendants; GetDatasetKinds resolves
    // the inheritance when asked.
    QList<std::pair<const TLinkedDatabaseClass*, const TLinkedItemClass*>> datasets;
};

Registry& registry()
{
    // Built on the first call, so a registration that runs during static initialisation finds the
    // lists ready.
    static Registry instance;
    return instance;
}

// The registration at load, in the order documents and the kinds list show.
[[maybe_unused]] const bool s_registered = [] {
    // Registering stores only the descriptors' addresses and reads nothing from them, so it does
    // not depend on their having been initialised first.
    RegisterDatabaseKind(TLinkedBDEDatabase::Class);
    RegisterDatasetKind(TLinkedBDEDatabase::Class, TLinkedBDETable::Class);
    RegisterDatasetKind(TLinkedBDEDatabase::Class, TLinkedBDEQuery::Class);
    RegisterDatasetKind(TLinkedBDEDatabase::Class, TLinkedBDEStoredProc::Class);
    RegisterDatabaseKind(TLinkedADODatabase::Class);
    RegisterDatasetKind(TLinkedADODatabase::Class, TLinkedADODataset::Class);
    RegisterDatasetKind(TLinkedADODatabase::Class, TLinkedADOTable::Class);
    RegisterDatasetKind(TLinkedADODatabase::Class, TLinkedADOQuery::Class);
    RegisterDatasetKind(TLinkedADODatabase::Class, TLinkedADOStoredProc::Class);
    RegisterDatabaseKind(TLinkedRDSDatabase::Class);
    RegisterDatasetKind(TLinkedRDSDatabase::Class, TLinkedADODataset::Class);
    RegisterDatabaseKind(TLinkedDCOMDatabase::Class);
    RegisterDatabaseKind(TLinkedSocketDatabase::Class);
    RegisterDatabaseKind(TLinkedWebDatabase::Class);
    RegisterDatabaseKind(TLinkedOLEnterpriseDatabase::Class);
    // Registered once on the base class, this reaches every database kind that inherits from it.
    RegisterDatasetKind(TLinkedRemoteDatabase::Class, TLinkedClientDataset::Class);
    return true;
}();

} // namespace

void RegisterDatabaseKind(const TLinkedDatabaseClass& databaseClass)
{
    if (!registry().databases.contains(&databaseClass)) {
        registry().databases.append(&databaseClass);
    }
}

void RegisterDatasetKind(const TLinkedDatabaseClass& databaseClass, const TLinkedItemClass& datasetClass)
{
    // Repeated pairs are kept here; GetDatasetKinds drops the duplicates.
    registry().datasets.append({&databaseClass, &datasetClass});
}

QList<const TLinkedDatabaseClass*> DatabaseKinds()
{
    return registry().databases;
}

QList<const TLinkedItemClass*> GetDatasetKinds(const TLinkedDatabaseClass& databaseClass)
{
    QList<const TLinkedItemClass*> kinds;
    for (const auto& [database, dataset] : registry().datasets) {
        // A dataset class registered for both a class and its ancestor matches twice but is listed
        // once, at its first position.
        if (databaseClass.InheritsFrom(*database) && !kinds.contains(dataset)) {
            kinds.append(dataset);
        }
    }
    return kinds;
}

const TLinkedDatabaseClass* FindDatabaseClass(const QString& name)
{
    for (const TLinkedDatabaseClass* cls : registry().databases) {
        if (cls->ClassName() == name) {
            return cls;
        }
    }
    return nullptr;
}

const TLinkedItemClass* FindItemClass(const QString& name)
{
    // Folders belong to no database kind and are not in the table, so their class is matched
    // separately.
    if (name == TLinkedDatabaseFolder::Class.ClassName()) {
        return &TLinkedDatabaseFolder::Class;
    }
    for (const auto& pair : registry().datasets) {
        if (pair.second->ClassName() == name) {
            return pair.second;
        }
    }
    return nullptr;
}

std::unique_ptr<TLinkedDatabase> CreateLinkedDatabase(const TLinkedDatabaseClass& cls, TDatabaseInterface* owner)
{
    // A class without a create function is abstract and is refused by an exception, so this path
    // never returns null.
    if (!cls.create) {
        throw ELinkedDatabaseError(
            QStringLiteral("Нельзя создать базу данных абстрактного класса %1").arg(cls.ClassName()));
    }
    return cls.create(owner);
}
