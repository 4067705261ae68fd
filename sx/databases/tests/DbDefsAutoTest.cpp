// The twins of database-interface documents, driven through IDispatch over
// a desktop-engine database on a real SQLite file.

#include "sx/databases/DbDefsAuto.h"
#include "sx/databases/AutoComp.h"
#include "sx/databases/BDEDatasets.h"
#include "sx/databases/BDEDbs.h"
#include "sx/databases/BrowserAuto.h"

#include "DbFixture.h"

#include <QPointer>

#include <gtest/gtest.h>

using namespace dbtest;

namespace {

// Holds the documents by plain pointer and owns none of them, so a test that frees its document
// also has to clear known. Login reports itself handled, which leaves no question for a user.
class TwinTestList final : public TDatabaseInterfaces
{
public:
    void Changed() override { }
    void Login(const QString&, QString&, QString&, bool& handled) override { handled = true; }
    QList<TDatabaseInterface*> GetInterfaces() override { return known; }
    QList<TDatabaseInterface*> known;
};

// Gives the message of a raised Exception, or an empty string when the call succeeds. Other
// exception types pass through and fail the test.
QString twinFailure(const std::function<void()>& call)
{
    try {
        call();
    } catch (const Exception& e) {
        return e.message();
    }
    return QString();
}

// Builds one document with a database on a real SQLite file, whose root folder holds a folder and
// then a table. The tests reach these objects through their twins, the automation objects that
// GetAutomationObject returns, and compare the answers with the objects themselves.
class DbDefsAutoTest : public testing::Test
{
protected:
    void SetUp() override
    {
        InitializeDbDefs();
        InitializeAutoComp();
        m_connection = m_db.connect();
        makeTable(
            *m_connection, QStringLiteral("pumps"), QStringLiteral("id INTEGER PRIMARY KEY, name TEXT, qty INTEGER"));
        fillNumbers(*m_connection, QStringLiteral("pumps"), 5);
        m_document = std::make_unique<TDatabaseInterface>(&m_list);
        m_document->SetName(QStringLiteral("Насосы"));
        m_list.known = {m_document.get()};
        m_database = static_cast<TLinkedBDEDatabase*>(m_document->AddDatabase(TLinkedBDEDatabase::Class));
        // Points the database at the same file that m_connection has just filled, so the table's
        // twin later finds the five rows of pumps.
        m_database->SetDirectory(m_db.fileName());
        m_folder = m_database->RootFolder()->AddFolder();
        m_folder->Name = QStringLiteral("Справочники");
        m_table = static_cast<TLinkedBDETable*>(m_database->RootFolder()->AddItem(TLinkedBDETable::Class));
        m_table->Name = QStringLiteral("Pumps");
        m_table->TableName = QStringLiteral("pumps");
    }
    // The import test replaces the global SelectDatabaseItems, which would otherwise carry over
    // into later tests.
    void TearDown() override { RestoreDefaultDbDialogs(); }

    // Asked for anew at each use. Several tests compare such pointers, so they rely on one object
    // giving the same twin while it is held.
    ComPtr<IDispatch> databaseTwin() { return GetAutomationObject(*m_database); }

    TestDatabase m_db {Backend::SQLite};
    std::unique_ptr<TSqlConnection> m_connection;
    TwinTestList m_list;
    // Declared after m_list, whose address it was given, so it is destroyed first. The three
    // pointers below lead into this document and must not be used once it is reset.
    std::unique_ptr<TDatabaseInterface> m_document;
    TLinkedBDEDatabase* m_database = nullptr;
    TLinkedDatabaseFolder* m_folder = nullptr;
    TLinkedBDETable* m_table = nullptr;
};

TEST_F(DbDefsAutoTest, CaptionsAreThoseOfTheKind)
{
    const ComPtr<IDispatch> kind = databaseTwin();
    EXPECT_EQ(
        oleGet(kind.get(), QStringLiteral("Caption"), {true}).toString(), TLinkedBDEDatabase::Class.GetCaption(true));
    EXPECT_EQ(
        oleGet(kind.get(), QStringLiteral("Caption"), {false}).toString(), TLinkedBDEDatabase::Class.GetCaption(false));
    // The two captions must differ, or a twin that ignored its argument would pass the checks
    // above.
    EXPECT_NE(TLinkedBDEDatabase::Class.GetCaption(true), TLinkedBDEDatabase::Class.GetCaption(false));
    EXPECT_EQ(TLinkedDatabase::Class.GetCaption(true), QStringLiteral("База данных"));
    EXPECT_EQ(TLinkedDatabase::Class.GetCaption(false), QStringLiteral("База данных"));
    EXPECT_EQ(oleGet(kind.get(), QStringLiteral("Index")).toInt(), 0);
    EXPECT_EQ(oleGet(kind.get(), QStringLiteral("Id")).toInt(), m_database->Id);
}

TEST_F(DbDefsAutoTest, ADatasetAskedForByAFolderIdIsACastError)
{
    const ComPtr<IDispatch> database = databaseTwin();
    // An id that exists but belongs to a folder raises an error, while the unknown id 999 below
    // gives an empty result. Callers have to handle both outcomes.
    EXPECT_EQ(twinFailure([&] { oleCall(database.get(), QStringLiteral("DatasetById"), {m_folder->ID}); }),
        QStringLiteral("Интерфейс не поддерживается"));
    const ComPtr<IDispatch> dataset
        = oleCall(database.get(), QStringLiteral("DatasetById"), {m_table->ID}).toDispatch();
    ASSERT_TRUE(dataset);
    EXPECT_EQ(oleGet(dataset.get(), QStringLiteral("Name")).toString(), QStringLiteral("Pumps"));
    // A folder twin answers as an item and as a folder, never as a dataset.
    const ComPtr<IDispatch> folder = oleCall(database.get(), QStringLiteral("ItemById"), {m_folder->ID}).toDispatch();
    EXPECT_TRUE(folder.query<ILinkedDatabaseItem>());
    EXPECT_TRUE(folder.query<ILinkedDatabaseFolder>());
    EXPECT_FALSE(folder.query<ILinkedDataset>());
    EXPECT_FALSE(oleCall(database.get(), QStringLiteral("DatasetById"), {999}).toDispatch());
}

TEST_F(DbDefsAutoTest, ImportWithoutAFolderImportsIntoTheRoot)
{
    // Answers the choice of items without a dialog: the first group, with pumps ticked, and true
    // to go on. Both imports below use this answer.
    SelectDatabaseItems = [](const QList<TImportGroup>&, int& group, QStringList& ticked) {
        group = 0;
        ticked = {QStringLiteral("pumps")};
        return true;
    };
    const int before = m_database->RootFolder()->Count();
    EXPECT_TRUE(oleCall(databaseTwin().get(), QStringLiteral("Import")).toBool());
    EXPECT_EQ(m_database->RootFolder()->Count(), before + 1);
    // The root grew from two items to three and the folder stayed empty, so a call without an
    // argument went to the root alone.
    EXPECT_EQ(m_folder->Count(), 0);

    const ComPtr<IDispatch> folder = GetAutomationObject(*m_folder);
    EXPECT_TRUE(oleCall(databaseTwin().get(), QStringLiteral("Import"), {OleVariant(folder)}).toBool());
    EXPECT_EQ(m_folder->Count(), 1);
}

TEST_F(DbDefsAutoTest, AFreedDocumentLeavesATwinThatAnswersGoneValues)
{
    const ComPtr<IDispatch> document = GetAutomationObject(*m_document);
    EXPECT_EQ(oleGet(document.get(), QStringLiteral("Name")).toString(), QStringLiteral("Насосы"));
    EXPECT_FALSE(oleGet(document.get(), QStringLiteral("PasswordProtected")).toBool());
    // The document dies while its twin is still held. The list keeps a plain pointer to it, so
    // known is emptied before the twin is asked anything more.
    m_document.reset();
    m_list.known.clear();
    EXPECT_EQ(oleGet(document.get(), QStringLiteral("Name")).toString(), QString());
    // The live document answered false just above, so true here shows that the twin has switched
    // to its fixed answers and does not repeat an earlier value.
    EXPECT_TRUE(oleGet(document.get(), QStringLiteral("PasswordProtected")).toBool());
    EXPECT_TRUE(oleGet(document.get(), QStringLiteral("InMemory")).toBool());
    EXPECT_NO_THROW(oleCall(document.get(), QStringLiteral("Save")));
    EXPECT_EQ(oleGet(document.get(), QStringLiteral("DatabaseCount")).toInt(), 0);
}

TEST_F(DbDefsAutoTest, ADocumentWithoutAListHasNoInterfaces)
{
    TDatabaseInterface alone;
    EXPECT_FALSE(oleGet(GetAutomationObject(alone).get(), QStringLiteral("Interfaces")).toDispatch());
    const ComPtr<IDispatch> list
        = oleGet(GetAutomationObject(*m_document).get(), QStringLiteral("Interfaces")).toDispatch();
    // The list's own twin must come back, not a new object wrapped around the same list.
    EXPECT_EQ(list.get(), GetAutomationObject(m_list).get());
}

TEST_F(DbDefsAutoTest, ADatasetOfADatabaseThatCannotConnectGivesNoDataSet)
{
    // The file would lie in a folder that does not exist. SQLite can create a missing file but not
    // a missing folder, so the connection fails and Status becomes 2.
    m_database->SetDirectory(m_db.fileName() + QStringLiteral(".missing/none.db"));
    const ComPtr<IDispatch> dataset = GetAutomationObject(*m_table);
    EXPECT_FALSE(oleGet(dataset.get(), QStringLiteral("CreateDataSet")).toDispatch());
    EXPECT_EQ(oleGet(dataset.get(), QStringLiteral("Status")).toInt(), 2);
}

TEST_F(DbDefsAutoTest, ACreatedDataSetDiesWithItsWrapper)
{
    const ComPtr<IDispatch> dataset = GetAutomationObject(*m_table);
    {
        // The inner block limits the life of rows. Leaving it releases the last reference held
        // here, which must destroy the data set and bring the table's count from 1 back to 0; the
        // dataset twin outside the block stays to be asked afterwards.
        const ComPtr<IDispatch> rows = oleGet(dataset.get(), QStringLiteral("CreateDataSet")).toDispatch();
        ASSERT_TRUE(rows) << m_table->GetStatusText().toStdString();
        EXPECT_EQ(oleGet(dataset.get(), QStringLiteral("DataSetCount")).toInt(), 1);
        EXPECT_EQ(oleGet(dataset.get(), QStringLiteral("DataSet"), {0}).toDispatch().get(), rows.get());
        EXPECT_EQ(oleGet(rows.get(), QStringLiteral("RecordCount")).toInt(), 5);
    }
    EXPECT_EQ(m_table->GetDataSetCount(), 0);
    EXPECT_EQ(oleGet(dataset.get(), QStringLiteral("Status")).toInt(), 0);
}

TEST_F(DbDefsAutoTest, ADataSetThatOutlivesItsDatabaseNoLongerReachesIt)
{
    const ComPtr<IDispatch> rows
        = oleGet(GetAutomationObject(*m_table).get(), QStringLiteral("CreateDataSet")).toDispatch();
    ASSERT_TRUE(rows);
    // Clearing the list first leaves it no pointer to a dead document. The reset then destroys the
    // database and the table, while rows survives through its own reference.
    m_list.known.clear();
    m_document.reset();
    // Opening must end in the ordinary message about a missing connection, which shows that the
    // data set let go of its database when that was destroyed.
    EXPECT_EQ(twinFailure([&] { olePut(rows.get(), QStringLiteral("Active"), true); }),
        QStringLiteral("У набора данных не задано соединение"));
    EXPECT_FALSE(oleGet(rows.get(), QStringLiteral("Active")).toBool());
}

TEST_F(DbDefsAutoTest, BrowserItemsAreCopiedFromAnotherTwinAndEmptiedByNone)
{
    TBrowserItems source;
    source.Add()->FieldName = QStringLiteral("qty");
    source.CalcFields().Add()->FieldName = QStringLiteral("Total");
    const ComPtr<IDispatch> dataset = GetAutomationObject(*m_table);
    olePut(dataset.get(), QStringLiteral("BrowserItems"), OleVariant(GetAutomationObject(source)));
    ASSERT_EQ(m_table->BrowserItems().Count(), 1);
    EXPECT_EQ(m_table->BrowserItems().Items(0)->FieldName, QStringLiteral("qty"));
    // Separate items matter because source is a local object and the table must not depend on its
    // life.
    EXPECT_NE(m_table->BrowserItems().Items(0), source.Items(0)) << "a copy, not the same item";

    // Assigning by reference with an empty object is what a script does with Set ... = Nothing. It
    // has to empty the calculated fields as well as the items, and not be refused as a wrong
    // argument.
    oleInvoke(
        dataset.get(), QStringLiteral("BrowserItems"), DISPATCH_PROPERTYPUTREF, {OleVariant(ComPtr<IDispatch>())});
    EXPECT_EQ(m_table->BrowserItems().Count(), 0);
    EXPECT_EQ(m_table->BrowserItems().CalcFields().Count(), 0);

    const ComPtr<IDispatch> own = oleGet(dataset.get(), QStringLiteral("BrowserItems")).toDispatch();
    EXPECT_EQ(own.get(), GetAutomationObject(m_table->BrowserItems()).get());
}

TEST_F(DbDefsAutoTest, TheListFindsDocumentsDatabasesAndDatasets)
{
    const ComPtr<IDispatch> list = GetAutomationObject(m_list);
    const QString id = GuidText(m_document->Id);
    const ComPtr<IDispatch> document = oleCall(list.get(), QStringLiteral("InterfaceByName"), {"Насосы"}).toDispatch();
    EXPECT_EQ(document.get(), GetAutomationObject(*m_document).get());
    EXPECT_EQ(oleCall(list.get(), QStringLiteral("InterfaceById"), {id}).toDispatch().get(), document.get());
    EXPECT_EQ(oleGet(document.get(), QStringLiteral("Id")).toString(), id);
    const QString databaseName = m_database->Name;
    EXPECT_EQ(oleCall(list.get(), QStringLiteral("DatabaseByName"), {"Насосы", databaseName}).toDispatch().get(),
        databaseTwin().get());
    const ComPtr<IDispatch> byName
        = oleCall(list.get(), QStringLiteral("DatasetByName"), {"Насосы", databaseName, "Pumps"}).toDispatch();
    EXPECT_EQ(byName.get(), GetAutomationObject(*m_table).get());
    EXPECT_EQ(oleCall(list.get(), QStringLiteral("DatasetById"), {id, m_database->Id, m_table->ID}).toDispatch().get(),
        byName.get());
    // The folder's name is found but is no dataset, so the lookup by name raises the same cast
    // error as the lookup by id.
    EXPECT_EQ(twinFailure([&] {
        oleCall(list.get(), QStringLiteral("DatasetByName"), {"Насосы", databaseName, "Справочники"});
    }),
        QStringLiteral("Интерфейс не поддерживается"));
    // Text that is no GUID raises an error, whereas an unknown name gives an empty result. The
    // name below differs from the document's only in the case of its first letter, so the
    // comparison is case-sensitive.
    EXPECT_EQ(twinFailure([&] { oleCall(list.get(), QStringLiteral("InterfaceById"), {"{bad}"}); }),
        QStringLiteral("Недопустимая строка класса"));
    EXPECT_FALSE(oleCall(list.get(), QStringLiteral("InterfaceByName"), {"насосы"}).toDispatch());
}

TEST_F(DbDefsAutoTest, ItemsKnowTheirDatabaseParentAndPlace)
{
    const ComPtr<IDispatch> folder = GetAutomationObject(*m_folder);
    const ComPtr<IDispatch> root = oleGet(databaseTwin().get(), QStringLiteral("RootFolder")).toDispatch();
    EXPECT_EQ(oleGet(folder.get(), QStringLiteral("Parent")).toDispatch().get(), root.get());
    EXPECT_FALSE(oleGet(root.get(), QStringLiteral("Parent")).toDispatch());
    EXPECT_EQ(oleGet(folder.get(), QStringLiteral("Database")).toDispatch().get(), databaseTwin().get());
    EXPECT_EQ(oleGet(folder.get(), QStringLiteral("Caption")).toString(), QStringLiteral("Папка"));
    // The folder and the table added in SetUp; the subfolder made next goes into the folder and
    // leaves this count alone.
    EXPECT_EQ(oleGet(root.get(), QStringLiteral("Count")).toInt(), 2);
    const ComPtr<IDispatch> sub = oleCall(folder.get(), QStringLiteral("AddFolder")).toDispatch();
    EXPECT_EQ(oleGet(folder.get(), QStringLiteral("Item"), {0}).toDispatch().get(), sub.get());

    // Clears what SetUp's changes may have set, so the flag read below reflects only the renaming.
    // Renaming the item leaves it false, and renaming the database sets it.
    m_document->SetModified(false);
    olePut(folder.get(), QStringLiteral("Name"), "Другое");
    EXPECT_EQ(m_folder->Name, QStringLiteral("Другое"));
    EXPECT_FALSE(m_document->GetModified()) << "an item's name is put without a modification notice";
    olePut(databaseTwin().get(), QStringLiteral("Name"), "Склад");
    EXPECT_TRUE(m_document->GetModified());
}

TEST_F(DbDefsAutoTest, ADeletedItemLeavesAQuietTwin)
{
    const ComPtr<IDispatch> folder = GetAutomationObject(*m_folder);
    // The twin is taken before the deletion, and m_folder is not used after it. From here the twin
    // has to answer alone: -1 for the image, zero for the count and handle, and a Clear that does
    // nothing harmful.
    m_database->RootFolder()->DeleteItem(m_folder);
    EXPECT_EQ(oleGet(folder.get(), QStringLiteral("ImageIndex")).toInt(), -1);
    EXPECT_EQ(oleGet(folder.get(), QStringLiteral("Count")).toInt(), 0);
    EXPECT_EQ(oleGet(folder.get(), QStringLiteral("Handle")).toInt(), 0);
    EXPECT_NO_THROW(oleCall(folder.get(), QStringLiteral("Clear")));
}

} // namespace
