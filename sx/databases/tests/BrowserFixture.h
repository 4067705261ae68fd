#pragma once

// A database-interface document of the tests' application list with one ADO
// database on the test back end, through which browser items find their
// value-list and lookup datasets.

#include "sx/databases/ADODatasets.h"
#include "sx/databases/BrowserItems.h"
#include "sx/databases/ADODbs.h"
#include "sx/databases/DbDefs.h"

#include "DbFixture.h"

namespace browsertest {

using namespace dbtest;

class BrowserInterfaces final : public TDatabaseInterfaces
{
public:
    void Changed() override { }
    void Login(const QString&, QString&, QString&, bool& handled) override { handled = true; }
    QList<TDatabaseInterface*> GetInterfaces() override { return known; }

    QList<TDatabaseInterface*> known;
};

inline QString connectionStringOf(const TestDatabase& db)
{
    if (db.backend() == Backend::SQLite) {
        return QStringLiteral("Provider=SQLite;Data Source=%1").arg(db.fileName());
    }
    return QStringLiteral(
        "Provider=PostgreSQL;Data Source=%1;Port=%2;Initial Catalog=postgres;User ID=tv;Password=secret")
        .arg(PgCluster::instance()->socketDir())
        .arg(PgCluster::Port);
}

class BrowserDocuments
{
public:
    explicit BrowserDocuments(const TestDatabase& db)
        : document(std::make_unique<TDatabaseInterface>(&list))
    {
        document->Id = QUuid(QStringLiteral("{6c1d1c3e-3a6e-4f0b-9d1e-2b7c4a1f0e11}"));
        list.known << document.get();
        database = static_cast<TLinkedADODatabase*>(document->AddDatabase(TLinkedADODatabase::Class));
        database->SetConnectionString(connectionStringOf(db));
    }

    // A table dataset of the database.
    TLinkedADOTable* table(const QString& name)
    {
        auto* made = static_cast<TLinkedADOTable*>(database->RootFolder()->AddItem(TLinkedADOTable::Class));
        made->TableName = name;
        return made;
    }

    BrowserInterfaces list;
    std::unique_ptr<TDatabaseInterface> document;
    TLinkedADODatabase* database = nullptr;
};

// A browser stand-in: the documents, the linked dataset and a data set.
class TestBrowser final : public TBrowserContext
{
public:
    TDatabaseInterfaces* InterfaceList() const override { return interfaces; }
    TLinkedDataset* LinkedDataset() const override { return linked; }
    TDataSet* DataSet() const override { return dataSet; }
    bool ReadOnly() const override { return readOnly; }

    TDatabaseInterfaces* interfaces = nullptr;
    TLinkedDataset* linked = nullptr;
    TDataSet* dataSet = nullptr;
    bool readOnly = false;
};

} // namespace browsertest
